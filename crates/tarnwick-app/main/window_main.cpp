// The window program that `tarnwick` execs when it has no mode to run.

#include "app_main.hpp"

int main(int argc, char** argv) { return tarnwick::app_main::run(argc, argv); }
