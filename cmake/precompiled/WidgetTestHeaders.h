// The widget tests' common headers.
#pragma once

#include "TestHeaders.h"
#include "WidgetHeaders.h"

#include <QSignalSpy>
#include <QTest>
