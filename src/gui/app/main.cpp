/*
 * Hands the command line to RunProgram and exits with its code.
 */
#include "gui/app/program.h"

int main(int argc, char** argv) {
    return listora::gui::RunProgram(argc, argv);
}
