// The window program that `tarnwick` execs when it has no mode to run.

#include <tarnwick_app/app_main.hpp>

int main(int argc, char** argv) { return tarnwick::app_main::run(argc, argv); }
