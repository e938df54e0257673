// The window program: takes the same command line as the program users run, which starts it
// for the window, and runs everything in this process.

#include "app/application.h"
#include "app/tool.h"

int main(int argc, char** argv) {
    const auto closed = qelvanto::OpenMissingStandardDescriptors();
    if (!closed) return 1;
    return qelvanto::RunTool(argc, argv, qelvanto::RunWindow, *closed);
}
