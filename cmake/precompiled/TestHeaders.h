// The test programs' common headers on top of the core ones.
#pragma once

#include "CoreHeaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
