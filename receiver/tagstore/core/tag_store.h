// CTagStore: the receiver's record of every group (one gateway server connection) and tag it
// republishes, built from the hash-table file, fed by the gateway's data messages, and published
// through an ITagPublisher (Drumlin in the program, a recorder in tests).
//
// Threads (the receiver's document owns one store):
//   UI thread            AddGroup, PublishTags, ApplyValueMessage, ApplyGroupRecord,
//                        MarkGroupOffline, MarkAllGroupsOffline, MarkStaleGroups, SetStaleSeconds,
//                        and the views' reads (GroupStates, TagRows, GroupCount).
//   write-report thread  RecordClientWrite (Drumlin's OnWriteValue, through the document).
// Every operation takes the store lock for its own duration only. Pushes into the publisher and
// status texts happen after the lock is released, on the calling thread, in the order decided
// under the lock. The reads return copies, so a view never holds the lock while it draws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/tagstore/core/tag_value.h"

namespace tagstore {

// Seconds since 1970 (UTC).
using Seconds = std::int64_t;
using Clock = std::function<Seconds()>;
// A line for the main window's status bar.
using StatusText = std::function<void(const std::string& utf8)>;

// Where published values go. Called only on the thread that applies records, never under the
// store lock.
class ITagPublisher {
 public:
  virtual ~ITagPublisher() = default;
  // Declares one OPC item; false when it was refused (for example a duplicate name).
  virtual bool AddTag(const std::string& itemName, std::uint16_t canonicalType) = 0;
  // A value with its OPC quality word; a value of type vt::kEmpty carries only the quality.
  virtual bool Push(const std::string& itemName, const TagValue& value, std::uint16_t quality) = 0;
};

// A tag's display texts are derived: the quality text from qualityCode (QualityText), the type
// name from dataType (TypeName); TagRows gives them.
// Fields that every record touches come first, so that a message of many tags reads little memory.
struct Tag {
  Seconds updateTime = 0;
  Seconds previousUpdateTime = 0;
  Seconds writeTime = 0;  // written on the write-report thread
  int qualityCode = 0;    // as received (192 good); 0x14 lost, 0x04 value does not fit the type; 0 none yet
  int dataType = 0;       // VARTYPE
  std::uint32_t source = 0;  // sender ident of the record that last changed the tag (CTagStore::sources_; 0 none)
  // Publication (UI thread): what OPC clients see now.
  std::uint32_t registrySource = 0;
  enum class Registry : std::uint8_t { kUnknown, kRecorded, kRefused };
  Registry registry = Registry::kUnknown;  // the point registry's answer for (tagId, registrySource)
  bool published = false;                  // pushed at least once
  bool conversionFailed = false;           // valueText does not fit dataType; publishedValue is older
  bool conversionReported = false;         // "cannot convert" was shown for this tag
  std::uint16_t publishedQuality = 0;
  std::string valueText;
  std::string previousValueText;

  int tagId = 0;
  std::string longName;
  std::string tagName;
  std::string itemName;          // group name "." tag name: the OPC item ID
  std::string writtenValueText;  // the last value an OPC client wrote; written on the write-report thread
  TagValue publishedValue;
};

struct TagGroup {
  std::uintptr_t treeItem = 0;  // the view's node (HTREEITEM); opaque here
  int previousState = 0;
  int state = 0;  // 0 no data (initial, offline, link lost, quiet too long), 1 values arriving
  std::string name;
  std::vector<Tag> tags;
  Seconds lastRecordTime = 0;  // receive time of the last value record applied
};

struct GroupStateView {
  std::size_t index = 0;  // groups are never removed: the index names a group for the life of the store
  std::string name;
  std::uintptr_t treeItem = 0;
  int state = 0;
  int previousState = 0;
  std::size_t tagCount = 0;
};

struct TagRow {
  int tagId = 0;
  std::string longName;
  std::string tagName;
  std::string valueText;
  std::string qualityText;
  std::string typeName;
  std::string source;
  Seconds updateTime = 0;
};

// The point registry publishes at most this many distinct (tagId, source, group) points.
inline constexpr std::size_t kPointLimit = 300;
inline constexpr Seconds kDefaultStaleSeconds = 10;
inline constexpr const char* kConvertFailedText = "Coudn't convert value to required type";
inline constexpr const char* kPointLimitText = "OPC点数已达上限(300个)，新增的点不再发布";

class CTagStore {
 public:
  // `publisher` may be null (no server object): values are then kept but not published.
  CTagStore(ITagPublisher* publisher, Clock clock, StatusText status);
  CTagStore(const CTagStore&) = delete;
  CTagStore& operator=(const CTagStore&) = delete;

  // One group per hash-table entry, in file order. `name` has its "." already replaced by "_";
  // `tagList` is the entry's text as read (cloudlink::SplitTagList cuts it into lines).
  void AddGroup(const std::string& name, std::uintptr_t treeItem, std::string_view tagList);
  // Declares every tag to the publisher; false when there is none.
  bool PublishTags();

  // A data message's body ("|"-separated group records) with its sender ident.
  void ApplyValueMessage(std::string_view body, const std::string& ident);
  // One group record: "name~^" (offline mark) or "name~1,value,quality^2,...".
  void ApplyGroupRecord(std::string_view record, const std::string& ident);

  // An OPC client wrote `valueText` to `itemName`: the next records show it (see ApplyGroupRecord).
  void RecordClientWrite(std::string_view itemName, const std::string& valueText);

  // Lost data: every tag of the group(s) keeps its last value with quality 0x14 and the group
  // shows "no data" until its next value record. False when no group changed its state.
  bool MarkGroupOffline(std::string_view name);
  bool MarkAllGroupsOffline();  // the link to the data centre is lost
  // Groups with values whose last record is StaleSeconds old or older (call from a timer).
  bool MarkStaleGroups();
  void SetStaleSeconds(Seconds seconds);

  std::size_t GroupCount() const;
  std::vector<GroupStateView> GroupStates() const;
  // Empty for an index past the end.
  std::vector<TagRow> TagRows(std::size_t groupIndex) const;
  std::size_t PointCount() const;

 private:
  struct Point {
    int tagId;
    std::uint32_t source;
    std::string group;
  };
  struct Outbox {  // what to do once the lock is released
    struct PushItem {
      std::string itemName;
      TagValue value;
      std::uint16_t quality;
    };
    std::vector<PushItem> pushes;
    std::vector<std::string> texts;
  };

  std::uint32_t SourceId(const std::string& ident);
  void ApplyEntry(TagGroup& group, Tag& tag, std::string_view value, int quality, std::uint32_t source,
                  Seconds now, Outbox& out);
  bool RegistryAdmits(const TagGroup& group, Tag& tag, Outbox& out);
  bool MarkLost(TagGroup& group, Outbox& out);
  void Queue(Tag& tag, const TagValue& value, std::uint16_t quality, Outbox& out);
  void Flush(Outbox& out);

  ITagPublisher* const publisher_;
  const Clock clock_;
  const StatusText status_;

  // Lock order: taken alone; nothing else is locked while it is held, and nothing is called out.
  mutable std::mutex mutex_;
  std::vector<TagGroup> groups_;  // guarded by mutex_
  std::vector<Point> registry_;   // guarded by mutex_; at most kPointLimit + 1 entries
  // Sender idents seen, so that a tag holds a number: id n is sources_[n - 1]. Guarded by mutex_.
  std::vector<std::string> sources_;
  bool pointLimitReported_ = false;
  Seconds staleSeconds_ = kDefaultStaleSeconds;
};

}  // namespace tagstore
