/* A driver library whose dependency is missing: it exports the functions the
   loader's tests ask for, but one of them calls a function that no library
   loaded with it defines (as when a library it needs is absent or of another
   version). Bound lazily it would load and fail at that call. */
extern int TestDriverMissingDependency(int);

__attribute__((visibility("default"))) int TestDriverAdd(int a, int b)
{
    return TestDriverMissingDependency(a) + b;
}

__attribute__((visibility("default"))) const char* TestDriverName(void)
{
    return "broken test driver";
}
