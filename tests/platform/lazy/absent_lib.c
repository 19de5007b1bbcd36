// A library whose soname names no file: its stubs find nothing to load.
int lazy_absent_call(int x) { return x + 1; }
