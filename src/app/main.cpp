#include "app/application.h"

int main(int argc, char** argv) { return qelvanto::RunTool(argc, argv); }
