#include "platform/named_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::NamedEvent;
using platform::NamedMutex;

std::string UniqueName(const char* base) {
    return std::string(base) + "-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Runs `child` in a forked process; returns its pid. The child never returns into the test.
template <typename Fn>
pid_t Fork(Fn child) {
    pid_t pid = ::fork();
    if (pid == 0) {
        child();
        ::_exit(0);
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(NamedMutex, ExcludesAnotherProcessUntilItsOwnerDies) {
    std::string name = UniqueName("mutex");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = Fork([&] {
        NamedMutex m(name);
        m.lock();
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();  // killed while holding the lock
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    NamedMutex mine(name);
    EXPECT_FALSE(mine.try_lock_for(50ms));
    ::kill(child, SIGKILL);
    WaitExit(child);
    EXPECT_TRUE(mine.try_lock_for(2000ms));  // the kernel released the dead owner's lock
    mine.unlock();
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(NamedMutex, IsRecursiveForItsThreadAndExcludesOthers) {
    NamedMutex m(UniqueName("mutex"));
    m.lock();
    ASSERT_TRUE(m.try_lock());  // same thread again
    std::atomic<bool> other_got_it{true};
    std::thread([&] { other_got_it = m.try_lock_for(20ms); }).join();
    EXPECT_FALSE(other_got_it);
    m.unlock();
    m.unlock();
    std::thread([&] {
        other_got_it = m.try_lock_for(1000ms);
        if (other_got_it) m.unlock();
    }).join();
    EXPECT_TRUE(other_got_it);
}

TEST(NamedEvent, ExistsWhileAHolderLives) {
    std::string name = UniqueName("event");
    EXPECT_FALSE(NamedEvent::Exists(name));
    EXPECT_EQ(NamedEvent::Open(name), nullptr);
    {
        auto created = NamedEvent::Create(name, NamedEvent::Reset::Auto, true);
        EXPECT_TRUE(created->WasCreatedHere());
        EXPECT_TRUE(NamedEvent::Exists(name));
        auto again = NamedEvent::Create(name, NamedEvent::Reset::Manual, false);
        EXPECT_FALSE(again->WasCreatedHere());
    }
    EXPECT_FALSE(NamedEvent::Exists(name));

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = Fork([&] {
        auto e = NamedEvent::Create(name, NamedEvent::Reset::Auto, true);
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        ::pause();
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(NamedEvent::Exists(name));
    ::kill(child, SIGKILL);
    WaitExit(child);
    EXPECT_FALSE(NamedEvent::Exists(name));  // a crash leaves no instance marker behind
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(NamedEvent, AutoAndManualReset) {
    auto automatic = NamedEvent::Create(UniqueName("auto"), NamedEvent::Reset::Auto, true);
    EXPECT_TRUE(automatic->Wait(0ms));
    EXPECT_FALSE(automatic->Wait(0ms));  // cleared by the wait that saw it
    auto manual = NamedEvent::Create(UniqueName("manual"), NamedEvent::Reset::Manual, false);
    EXPECT_FALSE(manual->Wait(10ms));
    manual->Set();
    EXPECT_TRUE(manual->Wait(0ms));
    EXPECT_TRUE(manual->Wait(0ms));
    manual->ResetEvent();
    EXPECT_FALSE(manual->Wait(0ms));
}

TEST(NamedEvent, SetInOneProcessWakesAWaiterInAnother) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer does not model process-shared mutexes";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the thread sanitizer does not model process-shared mutexes";
#endif
#endif
    std::string name = UniqueName("event");
    auto mine = NamedEvent::Create(name, NamedEvent::Reset::Auto, false);
    pid_t child = Fork([&] {
        auto e = NamedEvent::Open(name);
        if (!e || !e->Wait(5000ms)) ::_exit(1);
        ::_exit(0);
    });
    mine->Set();
    int status = WaitExit(child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
