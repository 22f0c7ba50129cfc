/* Returns the constant 2 and reads or changes no state. */
int support(void) { return 2; }
