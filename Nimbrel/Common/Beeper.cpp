/*
 * Gives out one shared beeper that forwards to QApplication::beep().
 */
#include "Nimbrel/Common/Beeper.h"

#include <QApplication>

namespace nimbrel {

Beeper& Beeper::system() {
    static SystemBeeper beeper;
    return beeper;
}

void SystemBeeper::beep() {
    QApplication::beep();
}

} // namespace nimbrel
