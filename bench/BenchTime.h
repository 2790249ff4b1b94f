#pragma once
// Times a piece of work: runs it n times and prints its median and fastest
// run in milliseconds, the label left-aligned in a column of the given width.

#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

inline void BenchTimeIt(const char* what, int width, int n, const std::function<void()>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < n; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-*s median %8.2f ms   fastest %8.2f ms   (%d runs)\n", width, what, ms[ms.size() / 2], ms.front(), n);
}
