/*
 * Hands the arguments to qyn::toolMain and returns its exit code.
 */
#include "app/ToolMain.h"

int main(int argc, char** argv) {
    return qyn::toolMain(argc, argv);
}
