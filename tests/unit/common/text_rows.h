#pragma once
// Runs a table of text cases through the rule under test, one expectation per row, named after
// the row: the self-test's own tables (selftest/text_vectors.h) and a test's extra rows alike
// (any row with `name`, `input` and `expected`).

#include <gtest/gtest.h>

#include <cstddef>

#include "core/text_util.h"
#include "selftest/text_vectors.h"

namespace lmj {

template <typename Row, size_t N, typename Rule>
void ExpectRows(const Row (&rows)[N], Rule rule) {
    for (const Row& r : rows) EXPECT_EQ(rule(r.input), r.expected) << WideToUtf8(r.name);
}

}  // namespace lmj
