/*
 * Checks guarded_job, which wraps a job that returns a WorkerResult. A thrown std::exception
 * becomes a failed result of the given kind whose message carries what(). Any other thrown value
 * gives a fixed message, and a job that returns normally keeps its own result.
 */
#include "host/ui/host_jobs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/ui/localisation.h"

namespace zel {
namespace {

TEST(GuardedJob, ExceptionsBecomeAFailedResultOfTheJobsKind) {
    // English is forced so the expected messages match, and the mode is set back to automatic at
    // the end.
    set_language_mode(kLanguageEnglish);
    auto standard = guarded_job(WorkerKind::Cast, []() -> std::unique_ptr<WorkerResult> {
        throw std::runtime_error("disk full");
    });
    auto r = standard();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, WorkerKind::Cast);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->message, "Host operation failed: disk full");

    auto other =
        guarded_job(WorkerKind::Search, []() -> std::unique_ptr<WorkerResult> { throw 7; });
    r = other();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, WorkerKind::Search);
    EXPECT_EQ(r->message, "Host operation failed without details");

    auto fine = guarded_job(WorkerKind::Stop, [] {
        auto result = make_worker_result(WorkerKind::Stop);
        result->ok = true;
        return result;
    });
    r = fine();
    EXPECT_TRUE(r->ok);
    set_language_mode(kLanguageAutomatic);
}

}  // namespace
}  // namespace zel
