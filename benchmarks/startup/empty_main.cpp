// The baseline of the start-up comparison: a program that does nothing.
int main() {}
