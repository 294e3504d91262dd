// The desktop client's process entry.
#include "shell/gtk/run.h"

int main() { return tv::shell::gtk::run(); }
