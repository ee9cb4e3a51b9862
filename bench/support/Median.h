#pragma once

// The median of a bench's samples, apart from the psql session so that the benches that also
// build for Windows can use it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2]
                              : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace bench
