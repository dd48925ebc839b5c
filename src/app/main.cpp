// The program: one window that shows the control page for KR4 panels.
#include <memory>

#include "app/program.h"
#include "real/real.h"

int main(int argc, char** argv) { app::RunProgram(std::make_shared<real::Real>(), argc, argv); }
