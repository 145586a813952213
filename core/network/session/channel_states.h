// The two state machines of a channel, through which its users and the receive thread agree without a common lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace Network
{

/// The life cycle.
enum ChannelSystemState : uint64_t
{
  SYSTEM_STOPPED,
  SYSTEM_STARTING,              ///< The open request is not answered yet,
  SYSTEM_STARTING_NOT_EMPTY,    ///< and writes are queued,
  SYSTEM_STARTING_SEND_PENDING, ///< which are being sent after the answer.
  SYSTEM_STARTED,
  SYSTEM_LOCAL_SHUTDOWN,
  SYSTEM_REMOTE_SHUTDOWN,
  SYSTEM_SHUTDOWN,
  SYSTEM_REMOTE_STOP, ///< By the peer, or with the session.
  SYSTEM_STOPPING,
  SYSTEM_STOPPING_NOT_EMPTY,    ///< Stopped before the answer, with writes queued,
  SYSTEM_STOPPING_SEND_PENDING, ///< which are being sent after it.
};

/// What the users are doing, and whether a stop waits for them.
enum ChannelOperationState : uint64_t
{
  OP_CLOSED,
  OP_NOT_STARTED,
  OP_IDLE,
  OP_READING,
  OP_WRITING,
  OP_READING_WRITING,
  OP_READING_STOPPING,
  OP_WRITING_STOPPING,
  OP_READING_WRITING_STOPPING,
  OP_READ_DONE_STOPPING,
  OP_WRITE_DONE_STOPPING,
};

template <typename State>
constexpr bool IsAnyOf(State state, std::initializer_list<State> states)
{
  return std::find(states.begin(), states.end(), state) != states.end();
}

constexpr bool IsStarting(ChannelSystemState state)
{
  return IsAnyOf(state, {SYSTEM_STARTING, SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STARTING_SEND_PENDING});
}

/// The peer may still send data.
constexpr bool IsReceiving(ChannelSystemState state)
{
  return IsAnyOf(state, {SYSTEM_STARTED, SYSTEM_LOCAL_SHUTDOWN});
}

constexpr bool IsSending(ChannelSystemState state)
{
  return IsAnyOf(state, {SYSTEM_STARTED, SYSTEM_REMOTE_SHUTDOWN});
}

constexpr bool IsStoppingOrStopped(ChannelSystemState state)
{
  return IsAnyOf(state, {SYSTEM_STOPPING, SYSTEM_STOPPING_NOT_EMPTY, SYSTEM_STOPPING_SEND_PENDING, SYSTEM_STOPPED});
}

constexpr bool IsAllowed(ChannelSystemState from, ChannelSystemState to)
{
  switch (from)
  {
  case SYSTEM_STARTING:
    return IsAnyOf(
      to, {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STARTED, SYSTEM_REMOTE_SHUTDOWN, SYSTEM_REMOTE_STOP, SYSTEM_STOPPING});
  case SYSTEM_STARTING_NOT_EMPTY:
    return IsAnyOf(
      to, {SYSTEM_STARTING_NOT_EMPTY, SYSTEM_STARTING_SEND_PENDING, SYSTEM_REMOTE_STOP, SYSTEM_STOPPING_NOT_EMPTY});
  case SYSTEM_STARTING_SEND_PENDING:
    return IsAnyOf(to, {SYSTEM_STARTED, SYSTEM_STOPPING});
  case SYSTEM_STARTED:
    return IsAnyOf(
      to, {SYSTEM_LOCAL_SHUTDOWN, SYSTEM_REMOTE_SHUTDOWN, SYSTEM_SHUTDOWN, SYSTEM_REMOTE_STOP, SYSTEM_STOPPING});
  case SYSTEM_LOCAL_SHUTDOWN:
  case SYSTEM_REMOTE_SHUTDOWN:
    return IsAnyOf(to, {SYSTEM_SHUTDOWN, SYSTEM_REMOTE_STOP, SYSTEM_STOPPING});
  case SYSTEM_SHUTDOWN:
    return IsAnyOf(to, {SYSTEM_REMOTE_STOP, SYSTEM_STOPPING});
  case SYSTEM_REMOTE_STOP:
    return to == SYSTEM_STOPPING;
  case SYSTEM_STOPPING_NOT_EMPTY:
    return IsAnyOf(to, {SYSTEM_STOPPED, SYSTEM_STOPPING_SEND_PENDING});
  case SYSTEM_STOPPING:
  case SYSTEM_STOPPING_SEND_PENDING:
    return to == SYSTEM_STOPPED;
  default:
    return false;
  }
}

constexpr bool IsAllowed(ChannelOperationState from, ChannelOperationState to)
{
  switch (from)
  {
  case OP_NOT_STARTED:
    return IsAnyOf(to, {OP_CLOSED, OP_IDLE});
  case OP_IDLE:
    return IsAnyOf(to, {OP_CLOSED, OP_READING, OP_WRITING});
  case OP_READING:
    return IsAnyOf(to, {OP_IDLE, OP_READING_WRITING, OP_READING_STOPPING});
  case OP_WRITING:
    return IsAnyOf(to, {OP_IDLE, OP_READING_WRITING, OP_WRITING_STOPPING});
  case OP_READING_WRITING:
    return IsAnyOf(to, {OP_READING, OP_WRITING, OP_READING_WRITING_STOPPING});
  case OP_READING_STOPPING:
    return to == OP_READ_DONE_STOPPING;
  case OP_WRITING_STOPPING:
    return to == OP_WRITE_DONE_STOPPING;
  case OP_READING_WRITING_STOPPING:
    return IsAnyOf(to, {OP_READING_STOPPING, OP_WRITING_STOPPING});
  case OP_READ_DONE_STOPPING:
  case OP_WRITE_DONE_STOPPING:
    return to == OP_CLOSED;
  default:
    return false;
  }
}

/// A state that changes only by compare-and-swap, and only as IsAllowed lets it.
template <typename State>
class StateMachine
{
public:
  /// One that is not allowed does not compile.
  struct Transition
  {
    consteval Transition(State from, State to) : From(from), To(to)
    {
      if (!IsAllowed(from, to))
        throw "this transition is not allowed";
    }

    State From;
    State To;
  };

  explicit StateMachine(State initial) : Word(initial) {}

  State GetState() const { return Word; }

  /// Takes the transition that starts at the present state, and returns where it led. Nothing when there is none.
  std::optional<State> Take(std::initializer_list<Transition> transitions)
  {
    State state = Word;
    while (true)
    {
      const auto found =
        std::find_if(transitions.begin(), transitions.end(), [&](const Transition& t) { return t.From == state; });
      if (found == transitions.end())
        return std::nullopt;
      if (Word.compare_exchange_weak(state, found->To))
        return found->To;
    }
  }

private:
  std::atomic<State> Word;
};

} // namespace Network
