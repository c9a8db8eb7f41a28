// A library the dependent driver needs, built where the loader never looks for it.
extern "C" __attribute__((visibility("default"))) int zuvtest_absent_dependency()
{
    return 0;
}
