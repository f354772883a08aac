/*
 * Checks who gets an instance name, what a later claimant learns, and how sockets of this user and
 * of another are treated. Each test makes its key with key_of and, where it plays a holder or
 * caller by hand, turns it into the socket name with name_for. RawSocket plays that peer inside
 * this process, while OtherUser runs one in a forked child under another uid. Show requests are
 * delivered by the main loop, so a test has to pump before it reads its counter. A name stays
 * taken only while the claim's instance lives, so the results are kept in variables.
 */
#include "platform/gtk/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "desktop_env.h"

namespace tovik::gtk {
namespace {

using namespace testing;
using Outcome = InstanceClaim::Outcome;

// Abstract names are the whole machine's: a key of this process alone meets no other
// test run's holder.
std::string key_of(const std::string& name) {
  // getpid() differs in a forked child, so a name meant for one has to be computed before the
  // fork.
  return ":0\n/home/someone/.config/" + name + "/" + std::to_string(::getpid());
}

// An abstract socket of its own, bound to `name` (listening when asked), or to nothing.
class RawSocket {
 public:
  RawSocket() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~RawSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  bool bind_to(const std::string& name) {
    const auto [address, length] = address_of(name);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }
  bool listen() { return ::listen(fd_, 4) == 0; }
  bool connect_to(const std::string& name) {
    const auto [address, length] = address_of(name);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  }

 private:
  static std::pair<sockaddr_un, socklen_t> address_of(const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks the name as abstract, and the text starts
    // at the second. That leaves room for 107 bytes.
    name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
    // Every byte within the length is part of an abstract name, so the unused zeros must not be
    // counted: a 30-byte name gives 2 + 1 + 30 = 33.
    return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())};
  }
  int fd_;
};

TEST(SingleInstance, TheFirstClaimHoldsTheNameAndASecondAsksItToShow) {
  const std::string key = key_of("show");
  auto first = SingleInstance::claim(key);
  ASSERT_EQ(first.outcome, Outcome::First) << first.why;
  ASSERT_NE(first.instance, nullptr);
  int shown = 0;
  first.instance->on_show_request([&shown] { ++shown; });

  const auto second = SingleInstance::claim(key);
  EXPECT_EQ(second.outcome, Outcome::AnotherRuns);
  EXPECT_TRUE(second.shown);
  EXPECT_EQ(second.instance, nullptr);
  EXPECT_TRUE(pump_until([&shown] { return shown == 1; }));

  // Let go (as before a start-failure message, or at the end): the next claim holds it.
  first.instance.reset();
  // This claim is a temporary, so the name is free again after the statement.
  EXPECT_EQ(SingleInstance::claim(key).outcome, Outcome::First);
}

TEST(SingleInstance, TheNameIsTheKeysAndTheUsers) {
  const std::string a = key_of("a"), b = key_of("b");
  EXPECT_EQ(SingleInstance::name_for(a), SingleInstance::name_for(a));
  EXPECT_NE(SingleInstance::name_for(a), SingleInstance::name_for(b));
  EXPECT_TRUE(SingleInstance::name_for(a).starts_with("com.orvanstead.tovik/" +
                                                      std::to_string(::getuid()) + "/"));
  // Both claims are held at the same time; if the first were dropped early, the second would
  // succeed even with equal names.
  const auto first = SingleInstance::claim(a);
  const auto beside = SingleInstance::claim(b);
  EXPECT_EQ(first.outcome, Outcome::First);
  EXPECT_EQ(beside.outcome, Outcome::First);
}

// Bound but never listening: nobody to ask, yet the name is taken, so another copy
// (one stuck in its start) holds it.
TEST(SingleInstance, AHolderThatDoesNotListenStillCountsAsRunning) {
  const std::string key = key_of("mute");
  RawSocket holder;
  ASSERT_TRUE(holder.bind_to(SingleInstance::name_for(key)));
  const auto claim = SingleInstance::claim(key);
  EXPECT_EQ(claim.outcome, Outcome::AnotherRuns);
  EXPECT_FALSE(claim.shown);
}

// Another user's process: in a child that becomes `nobody`, `work` runs and its result
// is the exit code; `ready` is written once it is set.
class OtherUser {
 public:
  template <typename Work>
  explicit OtherUser(Work work) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    // If the fork fails, `pid_` stays -1: the read below finds the pipe closed, and the destructor
    // has nothing to kill.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // The group changes first, because after setuid the process no longer has the right to
      // change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(work(fds[1]));
    }
    ::close(fds[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits without writing gives end of
    // file, and `ready_` stays false instead of the read hanging.
    ready_ = ::read(fds[0], &byte, 1) == 1;
    ::close(fds[0]);
  }
  // The child may be paused for good, so it is killed. Once it is reaped its sockets are closed,
  // and a name it held can be claimed again.
  ~OtherUser() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

void say_ready(int fd) {
  const char byte = 1;
  (void)::write(fd, &byte, 1);
}

TEST(SingleInstance, AnotherUsersHolderIsNotAskedAndAnotherUserCannotAsk) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's identity needs root";
  const std::string key = key_of("foreign");
  const std::string name = SingleInstance::name_for(key);
  {
    const OtherUser squatter([&name](int ready) {
      RawSocket socket;
      if (!socket.bind_to(name) || !socket.listen()) return 1;
      // Written only after listen(), so the claim below meets a holder that could be asked. A
      // failed bind returns without writing, and ready() is false.
      say_ready(ready);
      ::pause();
      return 0;
    });
    ASSERT_TRUE(squatter.ready());
    const auto claim = SingleInstance::claim(key);
    EXPECT_EQ(claim.outcome, Outcome::Unavailable);
    EXPECT_NE(claim.why.find("another user's process"), std::string::npos) << claim.why;
  }

  // The block above has ended the squatter, so the same key can now be held here.
  auto held = SingleInstance::claim(key);
  ASSERT_EQ(held.outcome, Outcome::First) << held.why;
  int shown = 0;
  held.instance->on_show_request([&shown] { ++shown; });
  {
    const OtherUser caller([&name](int ready) {
      RawSocket socket;
      const bool connected = socket.connect_to(name);
      say_ready(ready);
      return connected ? 0 : 1;
    });
    ASSERT_TRUE(caller.ready());
    // There is no event to wait for when nothing should happen, so the loop turns for a fixed time
    // in which a wrong show request would be counted.
    pump_for(300ms);
    EXPECT_EQ(shown, 0) << "another user's connection shows nothing";
  }
  // Shows that the holder still answers, so the zero above was not due to a deaf listener. The
  // total of exactly 1 also leaves out the other user's connection.
  RawSocket own;
  ASSERT_TRUE(own.connect_to(name));
  EXPECT_TRUE(pump_until([&shown] { return shown == 1; })) << "this user's connection does";
}

}  // namespace
}  // namespace tovik::gtk
