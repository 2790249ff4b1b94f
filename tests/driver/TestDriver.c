/* A small shared library with C functions, loaded by the tests of the
   driver-library loader as a laboratory's driver library would be. */
__attribute__((visibility("default"))) int TestDriverAdd(int a, int b)
{
    return a + b;
}

__attribute__((visibility("default"))) const char* TestDriverName(void)
{
    return "test driver";
}
