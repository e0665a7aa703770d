// Start-up only: the plugin entry point.
int main() { return 1; }
