// Lasting names of directory entries: an iterator gives one, and its directory takes it in place of a name.
#pragma once

#include <cstdint>
#include <memory>

class file_identifier
{
public:
  virtual ~file_identifier() = default;

  /// Null when no copy can be made.
  virtual std::unique_ptr<file_identifier> Clone() const = 0;
};

/// A name with raw bytes, which for an entry on disk are its native name. Copies share one immutable block, and may go
/// to any thread.
class the_identifier final : public file_identifier
{
public:
  /// A null name counts as empty.
  the_identifier(const char16_t* name, const void* raw, uint32_t rawLength);
  the_identifier(const the_identifier& other) noexcept;
  the_identifier& operator=(const the_identifier&) = delete;
  ~the_identifier() override;

  std::unique_ptr<file_identifier> Clone() const override;

  const char16_t* GetName() const;
  /// Null when there are none. A NUL always follows them.
  const char* GetRawBytes() const;

private:
  struct Block;

  const Block* Shared;
};
