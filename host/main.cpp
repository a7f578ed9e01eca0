#include "host/window.h"

int main() { return host::run_window(host::HostOptions{}); }
