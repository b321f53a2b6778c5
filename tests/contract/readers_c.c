/* The header's readers, compiled as C99. */
#include "reader_cases.inc"

int main(void) { return run_reader_cases(); }
