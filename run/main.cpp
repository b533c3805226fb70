// Program entry: to be wired to the run driver.
int main() { return 0; }
