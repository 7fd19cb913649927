#include "receiver/tagstore/core/tag_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "cloudlink/core/nibble_text.h"
#include "cloudlink/core/tag_line.h"

namespace tagstore {

namespace {

// The next field of a record item: the text up to the next comma, or `whenNoComma` of the whole
// remaining text when none is left (then the remaining text stays).
std::string_view NextField(std::string_view& rest, bool emptyWhenNoComma) {
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return emptyWhenNoComma ? std::string_view() : rest;
  const std::string_view field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return field;
}

// Read like atoi: leading white space, an optional sign, decimal digits up to the first other
// character; 0 when there are none. Wraps instead of overflowing.
int LeadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
  return static_cast<int>(negative ? 0u - value : value);
}

// The next "^" or "," at or after `p`, or `end`. Eight bytes at a time: this scans every
// character of every message.
const char* NextMark(const char* p, const char* end) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t caret = word ^ (kOnes * '^');
    const std::uint64_t comma = word ^ (kOnes * ',');
    // A byte becomes zero where it matched; the lowest flagged byte is always a true match.
    const std::uint64_t found = ((caret - kOnes) & ~caret & kHighs) | ((comma - kOnes) & ~comma & kHighs);
    if (found) return p + (std::countr_zero(found) >> 3);
    p += 8;
  }
  while (p != end && *p != '^' && *p != ',') ++p;
  return p;
}

// The position of the first `mark` in `text`, or npos. Eight bytes at a time, as NextMark: the
// platform's memchr behind string_view::find goes a byte at a time under Wine.
std::size_t FindMark(std::string_view text, char mark) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(mark));
    const std::uint64_t found = (x - kOnes) & ~x & kHighs;
    if (found) return static_cast<std::size_t>(p - begin) + (std::countr_zero(found) >> 3);
    p += 8;
  }
  for (; p != end; ++p)
    if (*p == mark) return static_cast<std::size_t>(p - begin);
  return std::string_view::npos;
}

// `to` = `from`, keeping `to`'s buffer: clear and append take the short path that assign, which
// must allow for `from` lying inside `to`, does not. They never overlap here.
void CopyText(std::string& to, std::string_view from) {
  to.clear();
  to.append(from.data(), from.size());
}

std::string GroupNameOf(std::string_view name) {
  std::string result(name);
  std::replace(result.begin(), result.end(), '.', '_');
  return result;
}

// A line the decoder does not accept still makes a tag, so that the tags after it keep their
// positions: its fields are cut at commas as they come.
Tag TagFromLine(const std::string& line) {
  Tag tag;
  if (const auto decoded = cloudlink::DecodeTagLine(line)) {
    tag.tagId = decoded->number;
    tag.longName = decoded->itemId;
    tag.tagName = decoded->shortName;
    tag.dataType = static_cast<int>(decoded->type);
    return tag;
  }
  const cloudlink::Bytes bytes = cloudlink::NibbleDecode(line, cloudlink::kFileBasePair);
  std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  tag.tagId = LeadingInt(NextField(rest, false));
  tag.longName.assign(NextField(rest, false));
  tag.tagName.assign(NextField(rest, false));
  tag.dataType = LeadingInt(NextField(rest, false));
  return tag;
}

}  // namespace

CTagStore::CTagStore(ITagPublisher* publisher, Clock clock, StatusText status)
    : publisher_(publisher), clock_(std::move(clock)), status_(std::move(status)) {}

void CTagStore::AddGroup(const std::string& name, std::uintptr_t treeItem, std::string_view tagList) {
  TagGroup group;
  group.treeItem = treeItem;
  group.name = name;
  const Seconds now = clock_();
  for (const std::string& line : cloudlink::SplitTagList(tagList)) {
    Tag tag = TagFromLine(line);
    tag.itemName = name + "." + tag.tagName;
    tag.updateTime = tag.previousUpdateTime = tag.writeTime = now;
    group.tags.push_back(std::move(tag));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  groups_.push_back(std::move(group));
}

bool CTagStore::PublishTags() {
  if (!publisher_) return false;
  std::vector<std::pair<std::string, std::uint16_t>> items;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const TagGroup& group : groups_)
      for (const Tag& tag : group.tags) items.emplace_back(tag.itemName, static_cast<std::uint16_t>(tag.dataType));
  }
  // A duplicate item name is refused by the publisher; both tags then push into the one item.
  for (const auto& [name, type] : items) publisher_->AddTag(name, type);
  return true;
}

void CTagStore::ApplyValueMessage(std::string_view body, const std::string& ident) {
  if (FindMark(body, '|') == std::string_view::npos) {
    ApplyGroupRecord(body, ident);
    return;
  }
  for (std::size_t bar = FindMark(body, '|'); bar != std::string_view::npos; bar = FindMark(body, '|')) {
    ApplyGroupRecord(body.substr(0, bar), ident);
    body.remove_prefix(bar + 1);
  }
  if (!body.empty()) ApplyGroupRecord(body, ident);
}

void CTagStore::ApplyGroupRecord(std::string_view record, const std::string& ident) {
  const std::size_t tilde = FindMark(record, '~');
  if (tilde == std::string_view::npos) return;
  const std::string name = GroupNameOf(record.substr(0, tilde));
  std::string_view list = record.substr(tilde + 1);
  if (!list.empty() && list.front() == '^') {
    MarkGroupOffline(name);
    return;
  }

  // Views into `record`, which outlives the application. One pass over the text: this runs for
  // every value of every message.
  struct Entry {
    std::string_view value;
    int quality;
  };
  std::vector<Entry> entries;
  entries.reserve(list.size() / 8);
  const char* p = list.data();
  const char* const end = p + list.size();
  for (;;) {
    const char* const item = p;
    const char* first = nullptr;   // the comma after the item number
    const char* second = nullptr;  // the comma after the value
    for (;; ++p) {
      p = NextMark(p, end);
      if (p == end || *p == '^') break;
      if (!first) first = p;
      else if (!second) second = p;
    }
    const bool last = p == end;
    // The last item counts only when it is longer than 2 characters ("1,x,0" at the least).
    if (!last || p - item > 2) {
      // A field is the text up to the next comma, or empty when none is left (the rest then
      // stays): so the quality is read from what follows the second comma, the first, or the
      // whole item.
      const char* const qualityAt = second ? second + 1 : first ? first + 1 : item;
      const std::string_view value = second ? std::string_view(first + 1, second - first - 1) : std::string_view();
      entries.push_back({value, LeadingInt(std::string_view(qualityAt, p - qualityAt))});
    }
    if (last) break;
    ++p;
  }

  const Seconds now = clock_();
  Outbox out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t source = SourceId(ident);
    for (TagGroup& group : groups_) {
      if (group.name != name || group.tags.size() != entries.size()) continue;
      group.previousState = group.state;
      group.state = 1;
      group.lastRecordTime = now;
      for (std::size_t i = 0; i < entries.size(); ++i)
        ApplyEntry(group, group.tags[i], entries[i].value, entries[i].quality, source, now, out);
    }
  }
  Flush(out);
}

std::uint32_t CTagStore::SourceId(const std::string& ident) {
  const auto known = std::find(sources_.begin(), sources_.end(), ident);
  if (known != sources_.end()) return static_cast<std::uint32_t>(known - sources_.begin()) + 1;
  sources_.push_back(ident);
  return static_cast<std::uint32_t>(sources_.size());
}

void CTagStore::ApplyEntry(TagGroup& group, Tag& tag, std::string_view value, int quality, std::uint32_t source,
                           Seconds now, Outbox& out) {
  // An OPC client's write shows in the next two records that reach the tag in a later second,
  // so a client reading back soon after its write sees what it wrote.
  if (now - tag.writeTime > 0 && tag.previousUpdateTime - tag.writeTime < 0 && value != tag.writtenValueText)
    value = tag.writtenValueText;
  tag.previousUpdateTime = tag.updateTime;
  tag.updateTime = now;

  // "u": the gateway does not know the value; the tag keeps its last value, only its quality changes.
  const bool unknown = value == "u" && quality != 192;
  const std::uint16_t opcQuality = OpcQualityOf(quality);
  const bool valueChanged = !unknown && value != tag.valueText;
  const bool qualityChanged = quality != tag.qualityCode || !tag.published || tag.publishedQuality != opcQuality;
  if (!valueChanged && !qualityChanged) return;

  if (valueChanged) {
    CopyText(tag.previousValueText, tag.valueText);
    CopyText(tag.valueText, value);
  }
  tag.qualityCode = quality;
  tag.source = source;

  if (!RegistryAdmits(group, tag, out)) return;
  if (unknown) {
    if (tag.published) Queue(tag, tag.publishedValue, opcQuality, out);
    return;
  }
  if (!valueChanged && tag.published && !tag.conversionFailed) {
    Queue(tag, tag.publishedValue, opcQuality, out);
    return;
  }
  auto converted = ConvertValueText(tag.valueText, tag.dataType);
  if (!converted) {
    // Only this tag suffers: it keeps its last value, marked bad, and the rest of the record applies.
    tag.conversionFailed = true;
    tag.qualityCode = quality::kBadConfigError;
    if (!tag.conversionReported) {
      tag.conversionReported = true;
      out.texts.push_back(std::string(kConvertFailedText) + ": " + tag.itemName + " = \"" + tag.valueText + "\"");
    }
    if (!tag.published || tag.publishedQuality != quality::kBadConfigError)
      Queue(tag, tag.publishedValue, quality::kBadConfigError, out);
    return;
  }
  tag.conversionFailed = false;
  Queue(tag, *converted, opcQuality, out);
}

bool CTagStore::RegistryAdmits(const TagGroup& group, Tag& tag, Outbox& out) {
  // The registry only grows and a full one never records again, so its answer for a tag holds
  // until the tag's source changes.
  if (tag.registry != Tag::Registry::kUnknown && tag.registrySource == tag.source)
    return tag.registry == Tag::Registry::kRecorded;
  tag.registrySource = tag.source;
  const auto known = std::find_if(registry_.begin(), registry_.end(), [&](const Point& point) {
    return point.tagId == tag.tagId && point.source == tag.source && point.group == group.name;
  });
  if (known != registry_.end()) {
    tag.registry = Tag::Registry::kRecorded;
    return true;
  }
  // The point that brings the registry to the limit is recorded but not published this time.
  if (registry_.size() <= kPointLimit) {
    registry_.push_back({tag.tagId, tag.source, group.name});
    tag.registry = Tag::Registry::kUnknown;  // recorded: its next change finds it
  } else {
    tag.registry = Tag::Registry::kRefused;
  }
  const bool admitted = registry_.size() < kPointLimit;
  if (admitted) tag.registry = Tag::Registry::kRecorded;
  if (!admitted && !pointLimitReported_) {
    pointLimitReported_ = true;
    out.texts.emplace_back(kPointLimitText);
  }
  return admitted;
}

void CTagStore::Queue(Tag& tag, const TagValue& value, std::uint16_t quality, Outbox& out) {
  tag.published = true;
  tag.publishedValue = value;
  tag.publishedQuality = quality;
  out.pushes.push_back({tag.itemName, value, quality});
}

bool CTagStore::MarkLost(TagGroup& group, Outbox& out) {
  const bool changed = group.state != 0;
  group.previousState = group.state;
  group.state = 0;
  for (Tag& tag : group.tags) {
    if (tag.qualityCode == quality::kBadLastKnownValue) continue;
    tag.qualityCode = quality::kBadLastKnownValue;
    // A tag OPC clients never saw reads bad already.
    if (tag.published) Queue(tag, tag.publishedValue, quality::kBadLastKnownValue, out);
  }
  return changed;
}

bool CTagStore::MarkGroupOffline(std::string_view name) {
  Outbox out;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TagGroup& group : groups_)
      if (group.name == name) changed |= MarkLost(group, out);
  }
  Flush(out);
  return changed;
}

bool CTagStore::MarkAllGroupsOffline() {
  Outbox out;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TagGroup& group : groups_) changed |= MarkLost(group, out);
  }
  Flush(out);
  return changed;
}

bool CTagStore::MarkStaleGroups() {
  const Seconds now = clock_();
  Outbox out;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TagGroup& group : groups_)
      if (group.state == 1 && now - group.lastRecordTime >= staleSeconds_) changed |= MarkLost(group, out);
  }
  Flush(out);
  return changed;
}

void CTagStore::SetStaleSeconds(Seconds seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  staleSeconds_ = seconds > 0 ? seconds : kDefaultStaleSeconds;
}

void CTagStore::RecordClientWrite(std::string_view itemName, const std::string& valueText) {
  const std::size_t dot = itemName.find('.');
  const std::string_view groupName = dot == std::string_view::npos ? std::string_view() : itemName.substr(0, dot);
  const std::string_view tagName = dot == std::string_view::npos ? itemName : itemName.substr(dot + 1);
  const Seconds now = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  for (TagGroup& group : groups_) {
    if (group.name != groupName) continue;
    for (Tag& tag : group.tags) {
      if (tag.tagName != tagName) continue;
      tag.writtenValueText = valueText;
      tag.writeTime = now;
    }
  }
}

void CTagStore::Flush(Outbox& out) {
  if (publisher_)
    for (const auto& push : out.pushes) publisher_->Push(push.itemName, push.value, push.quality);
  if (status_)
    for (const std::string& text : out.texts) status_(text);
}

std::size_t CTagStore::GroupCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_.size();
}

std::vector<GroupStateView> CTagStore::GroupStates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<GroupStateView> states;
  states.reserve(groups_.size());
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    const TagGroup& group = groups_[i];
    states.push_back({i, group.name, group.treeItem, group.state, group.previousState, group.tags.size()});
  }
  return states;
}

std::vector<TagRow> CTagStore::TagRows(std::size_t groupIndex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TagRow> rows;
  if (groupIndex >= groups_.size()) return rows;
  rows.reserve(groups_[groupIndex].tags.size());
  for (const Tag& tag : groups_[groupIndex].tags)
    rows.push_back({tag.tagId, tag.longName, tag.tagName, tag.valueText, QualityText(tag.qualityCode), TypeName(tag.dataType),
                    tag.source ? sources_[tag.source - 1] : std::string(), tag.updateTime});
  return rows;
}

std::size_t CTagStore::PointCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registry_.size();
}

}  // namespace tagstore
