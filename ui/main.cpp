// quorvane: the phone.
#include "ui/program.hpp"

int main() { return ui::run_program(); }
