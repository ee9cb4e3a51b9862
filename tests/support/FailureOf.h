#pragma once

#include "platform/core/Exception.h"

#include <QString>

// The message of the Failure (by default any of ours) that action throws; empty when it returns.
// Any other exception goes on, so that a test sees the wrong kind of failure as an error.
template <typename Failure = Exception, typename Action>
QString FailureOf(Action&& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.Message();
    }
    return {};
}
