/*
 * Turns the entries of a DRM class folder into adapters in two passes over the cards. The first
 * collects their vendor and device ids, so that the PCI database is read once for all of them, and
 * not at all when no card has both ids. The second joins names and memory to the cards by index. A
 * class folder that exists but cannot be listed fails the whole call, while an unreadable
 * attribute or database only leaves a value out or a name in its numeric form.
 */
#include "platform/posix/drm_adapters.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/result.hpp"
#include "platform/fs.hpp"

namespace mk::platform {
namespace {

namespace fs = std::filesystem;

struct Card {
  unsigned number = 0;
  fs::path device;
};

// "card0", "card12"; connectors ("card0-HDMI-A-1") and render nodes are not cards.
std::optional<unsigned> card_number(std::string_view name) {
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  unsigned number = 0;
  auto [end, error] = std::from_chars(name.data() + 4, name.data() + name.size(), number);
  // The digits must reach the end of the name: "card0-HDMI-A-1" parses as 0 but stops at the dash,
  // so it is refused.
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number;
}

// The first line of a small attribute file, without its line break.
std::optional<std::string> read_attribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A PCI id as sysfs writes it ("0x1002"), as the database writes it ("1002").
std::optional<std::string> pci_id(const fs::path& path) {
  auto text = read_attribute(path);
  if (!text || text->size() != 6 || !text->starts_with("0x")) return std::nullopt;
  std::string id = text->substr(2);
  for (char& c : id) {
    // Lower case, because ids are later compared as plain text and is_hex_id takes only lower-case
    // database entries.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return id;
}

// The whole text must be one number: an empty line, a sign, a trailing character or a value beyond
// 64 bits gives none, as does a missing attribute.
std::optional<std::uint64_t> decimal(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool is_hex_id(std::string_view text) {
  return text.size() == 4 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// An entry "<4 hex digits>  <name>" starting at `at`: its id and its name
// (empty when the database gives none).
std::optional<std::pair<std::string, std::string>> parse_entry(std::string_view line,
                                                               std::size_t at) {
  // The length check comes first, so that the separator at `at` + 4 exists. In "\t73bf  Name" with
  // `at` 1, the id is characters 1 to 4, the blank is at 5 and the name starts at 7.
  if (line.size() < at + 5 || !is_hex_id(line.substr(at, 4)) || line[at + 4] != ' ') {
    return std::nullopt;
  }
  const std::size_t start = line.find_first_not_of(' ', at + 4);
  return std::pair{std::string(line.substr(at, 4)), start == std::string_view::npos
                                                        ? std::string()
                                                        : std::string(line.substr(start))};
}

using PciKey = std::pair<std::string, std::string>;  // vendor, device
struct PciNames {
  std::map<std::string, std::string> vendors;
  std::map<PciKey, std::string> devices;
};

// One pass over the database for the ids asked for. Vendors are listed in
// order with their devices indented below them; the device classes that
// follow ("C 03 ...") are not needed.
PciNames look_up_pci_names(const fs::path& database, const std::vector<PciKey>& wanted) {
  PciNames names;
  std::ifstream in(database);
  std::string line;
  std::string vendor;
  bool vendor_wanted = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] != '\t') {
      // Stopping here also keeps the indented lines below a class from being taken for devices of
      // the last vendor.
      if (line.starts_with("C ")) break;
      auto entry = parse_entry(line, 0);
      if (!entry) continue;
      vendor = std::move(entry->first);
      vendor_wanted =
          std::ranges::any_of(wanted, [&](const PciKey& k) { return k.first == vendor; });
      if (vendor_wanted && !entry->second.empty()) names.vendors[vendor] = std::move(entry->second);
      continue;
    }
    // A second tab marks an entry below a device, not a device. A line of a single tab is still
    // safe to index at 1, where the string's terminating NUL stands.
    if (!vendor_wanted || line[1] == '\t') continue;
    auto entry = parse_entry(line, 1);
    if (!entry || entry->second.empty()) continue;
    // The vendor is part of the key, since a device id is unique only within its vendor.
    PciKey key{vendor, std::move(entry->first)};
    if (std::ranges::find(wanted, key) != wanted.end()) {
      names.devices[key] = std::move(entry->second);
    }
  }
  return names;
}

// The cards in the class folder, by number; none when the folder does not exist.
Result<std::vector<Card>> drm_cards(const fs::path& drm_class) {
  std::error_code error;
  fs::directory_iterator entries(drm_class, error);
  if (error == std::errc::no_such_file_or_directory) return std::vector<Card>{};
  if (error) return failure(drm_class.string() + " query failed: " + os_error_text(error));
  std::vector<Card> cards;
  // A failed increment turns the iterator into the end one, so the loop stops and the error is
  // told after it, rather than a partial list being returned.
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (auto number = card_number(entries->path().filename().native())) {
      cards.push_back({*number, entries->path() / "device"});
    }
  }
  if (error) return failure(drm_class.string() + " query failed: " + os_error_text(error));
  // Directory order is unspecified; sorting by number puts card2 before card10, which sorting by
  // name would not.
  std::ranges::sort(cards, {}, &Card::number);
  return cards;
}

std::optional<PciKey> pci_key(const Card& card) {
  auto vendor = pci_id(card.device / "vendor");
  auto device = pci_id(card.device / "device");
  if (!vendor || !device) return std::nullopt;
  return PciKey{*vendor, *device};
}

// Each half falls back by itself: a known vendor with an unknown device keeps its name, followed
// by "Device 73bf".
std::string adapter_name(const PciKey& key, const PciNames& names) {
  auto vendor = names.vendors.find(key.first);
  auto device = names.devices.find(key);
  return (vendor != names.vendors.end() ? vendor->second : "Vendor " + key.first) + " " +
         (device != names.devices.end() ? device->second : "Device " + key.second);
}

}  // namespace

Result<std::vector<VideoController>> list_drm_adapters(const fs::path& drm_class,
                                                       const fs::path& pci_ids) {
  auto cards = drm_cards(drm_class);
  if (!cards) return failure(cards.error());

  // One entry per card, none included, so that an index here matches the one in `cards`. `wanted`
  // holds only the ids found; two equal cards put theirs in twice, which does no harm as it is
  // only searched.
  std::vector<std::optional<PciKey>> ids;
  std::vector<PciKey> wanted;
  for (const Card& card : *cards) {
    ids.push_back(pci_key(card));
    if (const auto& key = ids.back()) wanted.push_back(*key);
  }
  const PciNames names = wanted.empty() ? PciNames{} : look_up_pci_names(pci_ids, wanted);

  std::vector<VideoController> adapters;
  for (std::size_t i = 0; i < cards->size(); ++i) {
    VideoController adapter;
    if (const auto& key = ids[i]) adapter.name = adapter_name(*key, names);
    adapter.adapter_ram = decimal(read_attribute((*cards)[i].device / "mem_info_vram_total"));
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

}  // namespace mk::platform
