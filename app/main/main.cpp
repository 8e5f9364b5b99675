/*
 * Hands the command line to RunApp, whose result becomes the exit code.
 */
#include "app/app.h"

int main(int argc, char** argv) { return zc::RunApp(argc, argv); }
