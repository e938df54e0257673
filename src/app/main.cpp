// The program users run: the harvest without a window runs here; the window runs in the window
// program, which this one becomes.

#include "app/tool.h"

int main(int argc, char** argv) {
    const auto closed = qelvanto::OpenMissingStandardDescriptors();
    if (!closed) return 1;
    return qelvanto::RunTool(
        argc, argv,
        [](const qelvanto::CommandLine&, char** args) { return qelvanto::ExecWindowProgram(args); },
        *closed);
}
