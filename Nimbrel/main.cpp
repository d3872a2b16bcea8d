/*
 * Hands the arguments to `runApplication`, whose result becomes the exit status.
 */
#include "Nimbrel/Shell/AppMain.h"

int main(int argc, char** argv) {
    return nimbrel::runApplication(argc, argv);
}
