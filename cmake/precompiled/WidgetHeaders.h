// The application's and its tests' common headers on top of the core ones.
#pragma once

#include "CoreHeaders.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QWidget>
