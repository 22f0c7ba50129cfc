/* Returns the constant 1 and reads or changes no state. */
int core(void) { return 1; }
