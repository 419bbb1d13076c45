#pragma once

#include <utility>

#include "lib/result.hpp"

/// The value of the Result `expr`, or a return of its failure from the
/// enclosing function (a GCC statement expression).
#define TRY(expr)                                                                                  \
    __extension__({                                                                                \
        auto try_result_ = (expr);                                                                 \
        if (!try_result_) {                                                                        \
            return tl::make_unexpected(std::move(try_result_).error());                            \
        }                                                                                          \
        std::move(try_result_).value();                                                            \
    })

/// TRY for a Result<void>: a return of its failure, else nothing.
#define TRY_VOID(expr)                                                                             \
    do {                                                                                           \
        auto try_result_ = (expr);                                                                 \
        if (!try_result_) {                                                                        \
            return tl::make_unexpected(std::move(try_result_).error());                            \
        }                                                                                          \
    } while (false)
