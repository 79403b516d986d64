/*
 * Hands the arguments to toolMain with default hooks and returns its exit code.
 */
#include "app/startup/ToolMain.h"

int main(int argc, char** argv) {
    return qyn::toolMain(argc, argv);
}
