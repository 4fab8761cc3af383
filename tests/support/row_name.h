// Names the rows of a parameterised test after their `name` field, so a failing row
// reads as "Table/null-in-empty" rather than "Table/3".
#pragma once

#include <cctype>
#include <string>

#include <gtest/gtest.h>

struct RowName {
    template <class Row>
    std::string operator()(const testing::TestParamInfo<Row>& row) const {
        std::string name = row.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};
