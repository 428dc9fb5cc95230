// A program that does nothing, linked with a control-flow mark forced, for the claims check to refuse.
int main() { return 0; }
