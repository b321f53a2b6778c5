/* The header's readers, compiled as C++. */
#include "reader_cases.inc"

int main() { return run_reader_cases(); }
