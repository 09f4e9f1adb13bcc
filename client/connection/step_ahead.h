#pragma once
// A remote step started before the point where its outcome is needed. Each round trip of a
// remote command costs the same whether it waits alone or beside others on the one SSH
// connection, so independent steps (the commands of the connect sequence, the exchanges of a
// desktop listing) are started together and their outcomes taken one by one, in the order
// the steps have always had: statuses, log lines that report results, and the first failure
// a caller sees stay what they were when the steps ran one after another.
//
// The work runs on a thread of its own and must not touch anything the caller uses
// meanwhile. take() returns its result or rethrows its exception; a step never taken (an
// earlier one failed, or its outcome is not needed) is waited for when it is destroyed, so
// nothing it holds outlives its owner.
#include <functional>
#include <future>
#include <utility>

namespace orben {

template <class T>
class StepAhead {
public:
    explicit StepAhead(std::function<T()> work) : m_result(std::async(std::launch::async, std::move(work))) {}
    StepAhead(StepAhead&&) noexcept = default;
    StepAhead& operator=(StepAhead&&) noexcept = default;
    StepAhead(const StepAhead&) = delete;
    StepAhead& operator=(const StepAhead&) = delete;
    // The destructor of a future made by std::async waits for its work.
    ~StepAhead() = default;

    // Once only.
    [[nodiscard]] T take() { return m_result.get(); }

private:
    std::future<T> m_result;
};

} // namespace orben
