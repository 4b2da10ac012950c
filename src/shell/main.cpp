#include "shell/startup.h"

int main(int argc, char** argv) { return tovek::shell::run_application(argc, argv); }
