// The progress a run is expected to report.
#pragma once

#include <QList>

namespace testprogress {

// 1, 2, ..., n: the progress values of n blocks counted once each.
inline QList<int> oneTo(int n)
{
    QList<int> values;
    for (int i = 1; i <= n; ++i)
        values << i;
    return values;
}

} // namespace testprogress
