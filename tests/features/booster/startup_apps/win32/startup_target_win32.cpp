// A program for startup entries to name: the startup-apps tests under Wine read its version
// resource and its icon, and never run it.
int main() { return 0; }
