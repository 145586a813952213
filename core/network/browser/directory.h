// What a ComputerBrowser opens: iterators, and the directory of one computer.
#pragma once

#include "engine.h"

namespace Network
{

inline constexpr Common::SourceUnit BrowserUnit{"core/network/browser"};

inline std::u16string_view OrEmpty(const char16_t* text)
{
  return text ? text : u"";
}

class ComputerSubdir final : public ComputerBrowser
{
public:
  ComputerSubdir(std::shared_ptr<ComputerRecord> record, std::shared_ptr<ComputerBrowserPrivateData> owner)
    : ComputerBrowser(std::move(owner)), Record(std::move(record))
  {}

  using ComputerBrowser::GetIterator;
  std::unique_ptr<iterator> GetIterator() override;
  std::unique_ptr<iterator> GetSelfIterator() override;
  const char16_t* GetPath() override { return Record->Name.c_str(); }
  DirRelation Compare(i_dir* other) override;
  void IOCTL(ioctl_request* request) override;

private:
  using ComputerBrowser::DoOpenDir;
  std::unique_ptr<i_dir> DoOpenDir(const char16_t* name) override;

  const std::shared_ptr<ComputerRecord> Record;
};

/// An empty listing.
class NullIterator final : public i_dir::iterator
{
public:
  NullIterator() { Fail(FILE_UNEXPECTED_END, BrowserUnit.At(27)); }

  bool Next() override;
  std::unique_ptr<file_identifier> GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return nullptr; }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return 0; }
};

/// The root's own entry.
class RootSelfIterator final : public i_dir::iterator
{
public:
  bool Next() override;
  std::unique_ptr<file_identifier> GetIdentifier() override;
  const char16_t* GetName() override { return nullptr; }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return ENTRY_NETWORK; }
  uint32_t Reserved25() override { return 2; }
};

/// One computer's entry.
class ComputerSelfIterator : public i_dir::iterator
{
public:
  explicit ComputerSelfIterator(std::shared_ptr<ComputerRecord> record) : Record(std::move(record)) {}

  bool Next() override;
  std::unique_ptr<file_identifier> GetIdentifier() override;
  const char16_t* GetName() override { return !Bad() && Record ? Record->Name.c_str() : nullptr; }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return ENTRY_COMPUTER; }
  uint32_t Reserved25() override { return 0; }

  std::shared_ptr<ComputerRecord> Record; ///< Null at the end of a walk.
};

/// Every computer's entry in turn.
class ComputerIterator final : public ComputerSelfIterator
{
public:
  explicit ComputerIterator(std::shared_ptr<ComputerBrowserPrivateData> engine);

  bool Next() override;

private:
  void FindAvailable();

  const std::shared_ptr<ComputerBrowserPrivateData> Engine;
};

} // namespace Network
