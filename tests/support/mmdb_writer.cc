/*
 * Builds a MaxMind DB image in memory: a binary tree over the bits of network addresses whose
 * leaves point at encoded values. Inserting grows the tree and keeps each value by its index; only
 * bytes() turns indexes into file offsets, so it encodes the values first and then writes tree,
 * separator, data and metadata in that order. Insertion order matters: a later network overwrites
 * what lies at its place, narrower networks included, so wider ones go in first.
 */
#include "support/mmdb_writer.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace tv::test {

namespace {

using Json = nlohmann::json;

enum Type { kString = 2, kDouble = 3, kUint16 = 5, kUint32 = 6, kMap = 7, kInt32 = 8,
            kUint64 = 9, kArray = 11, kBool = 14 };

// Sizes below 29 sit in the low five bits; 29, 30 and 31 there announce one, two or three more
// bytes holding the rest. A string of 300 bytes gives 0x5E, then 300 - 285 = 15 as 0x00 0x0F.
// Types above 7 leave the top three bits zero and take a second byte, ahead of any size bytes.
void put_control(std::string& out, int type, std::size_t size) {
  const int low = size < 29 ? int(size) : size < 285 ? 29 : size < 65821 ? 30 : 31;
  if (type <= 7) {
    out += char((type << 5) | low);
  } else {
    out += char(low);
    out += char(type - 7);
  }
  if (low == 29) out += char(size - 29);
  if (low == 30) {
    const std::size_t v = size - 285;
    out += char(v >> 8);
    out += char(v);
  }
  if (low == 31) {
    const std::size_t v = size - 65821;
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
  }
}

// Leading zero bytes are dropped, so zero has no payload at all and 300 as a uint32 becomes 0xC2
// 0x01 0x2C.
void put_unsigned(std::string& out, int type, std::uint64_t value) {
  std::string digits;
  for (; value; value >>= 8) digits.insert(digits.begin(), char(value & 0xff));
  put_control(out, type, digits.size());
  out += digits;
}

void encode(std::string& out, const Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    put_control(out, kString, s.size());
    out += s;
  } else if (value.is_boolean()) {
    // A boolean has no payload: its value stands in the size field.
    put_control(out, kBool, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto v = value.get<std::uint64_t>();
    put_unsigned(out, v <= 0xffffffffu ? kUint32 : kUint64, v);
  } else if (value.is_number_integer()) {
    const auto v = static_cast<std::uint32_t>(value.get<std::int32_t>());
    put_control(out, kInt32, 4);
    for (int shift = 24; shift >= 0; shift -= 8) out += char(v >> shift);
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put_control(out, kDouble, 8);
    for (int shift = 56; shift >= 0; shift -= 8) out += char(bits >> shift);
  } else if (value.is_array()) {
    put_control(out, kArray, value.size());
    for (const auto& item : value) encode(out, item);
  } else if (value.is_object()) {
    put_control(out, kMap, value.size());
    for (const auto& [key, item] : value.items()) {
      encode(out, Json(key));
      encode(out, item);
    }
  } else {
    throw std::invalid_argument("MMDB has no null");
  }
}

// Network bits as 0/1, most significant first.
std::vector<int> network_bits(std::string_view cidr, int ip_version) {
  const auto slash = cidr.find('/');
  const std::string address(cidr.substr(0, slash));
  const int prefix = slash == std::string_view::npos ? -1 : std::stoi(std::string(cidr.substr(slash + 1)));
  unsigned char bytes[16] = {};
  int width = 0;
  int lead = 0;
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    width = 32;
    lead = ip_version == 6 ? 96 : 0;
  } else if (inet_pton(AF_INET6, address.c_str(), bytes) == 1 && ip_version == 6) {
    width = 128;
  } else {
    throw std::invalid_argument("bad network " + std::string(cidr));
  }
  std::vector<int> bits(lead, 0);
  const int take = prefix < 0 ? width : prefix;
  for (int i = 0; i < take; ++i) bits.push_back((bytes[i / 8] >> (7 - i % 8)) & 1);
  return bits;
}

void put_record(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += char(value >> shift);
}

}  // namespace

MmdbWriter::MmdbWriter(std::string database_type, int ip_version, int record_size)
    : database_type_(std::move(database_type)), ip_version_(ip_version), record_size_(record_size) {}

void MmdbWriter::insert(std::string_view cidr, const Json& value) {
  const auto bits = network_bits(cidr, ip_version_);
  if (bits.empty()) throw std::invalid_argument("empty network");
  values_.push_back(value);
  const Record data{Record::Kind::Data, values_.size() - 1};
  std::size_t node = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    Record& record = nodes_[node].child[bits[i]];
    if (i + 1 == bits.size()) {
      record = data;
      return;
    }
    if (record.kind != Record::Kind::Node) {
      const Record previous = record;  // a wider network keeps covering both halves
      nodes_.push_back(Node{{previous, previous}});
      // Looked up afresh because push_back may have moved the nodes and left `record` dangling.
      nodes_[node].child[bits[i]] = Record{Record::Kind::Node, nodes_.size() - 1};
    }
    node = nodes_[node].child[bits[i]].index;
  }
}

std::string MmdbWriter::bytes() const {
  std::string data;
  std::vector<std::uint32_t> offsets;
  for (const auto& value : values_) {
    offsets.push_back(static_cast<std::uint32_t>(data.size()));
    // A null given to insert() is refused only here, when the value is encoded.
    encode(data, value);
  }
  const auto count = static_cast<std::uint32_t>(nodes_.size());
  // A record below the node count names a node, one equal to it means no data, and a larger one is
  // a data offset plus the count and the 16 separator bytes: with 10 nodes, offset 5 is written as
  // 31.
  const auto value_of = [&](const Record& r) -> std::uint32_t {
    switch (r.kind) {
      case Record::Kind::Node: return static_cast<std::uint32_t>(r.index);
      case Record::Kind::Data: return count + 16 + offsets[r.index];
      case Record::Kind::Empty: break;
    }
    return count;
  };
  std::string out;
  for (const auto& node : nodes_) {
    const std::uint32_t left = value_of(node.child[0]);
    const std::uint32_t right = value_of(node.child[1]);
    if (record_size_ == 28) {
      put_record(out, left & 0xffffff, 3);
      // The middle byte holds the top four bits of both: 0x1234567 and 0x2ABCDEF give 23 45 67 12
      // AB CD EF.
      out += char(((left >> 24) & 0x0f) << 4 | ((right >> 24) & 0x0f));
      put_record(out, right & 0xffffff, 3);
    } else {
      const int bytes = record_size_ == 32 ? 4 : 3;  // any other size is written as 24 bits
      put_record(out, left, bytes);
      put_record(out, right, bytes);
    }
  }
  out.append(16, '\0');
  out += data;
  out += std::string("\xAB\xCD\xEF") + "MaxMind.com";
  // The metadata's numbers have fixed types that readers check.
  std::string meta;
  // Must equal the number of key and value pairs that follow.
  put_control(meta, kMap, 9);
  const auto key = [&](const char* name) { encode(meta, Json(name)); };
  key("binary_format_major_version");
  put_unsigned(meta, kUint16, 2);
  key("binary_format_minor_version");
  put_unsigned(meta, kUint16, 0);
  key("build_epoch");
  put_unsigned(meta, kUint64, 1700000000);
  key("database_type");
  encode(meta, Json(database_type_));
  key("description");
  encode(meta, Json{{"en", "test"}});
  key("ip_version");
  put_unsigned(meta, kUint16, static_cast<std::uint64_t>(ip_version_));
  key("languages");
  encode(meta, Json::array({"en"}));
  key("node_count");
  put_unsigned(meta, kUint32, count);
  key("record_size");
  // Written as given, even for an odd size whose tree went out as 24 bits, so that a reader can
  // refuse it.
  put_unsigned(meta, kUint16, static_cast<std::uint64_t>(record_size_));
  return out + meta;
}

void MmdbWriter::write(const std::filesystem::path& file) const {
  std::ofstream(file, std::ios::binary) << bytes();
}

}  // namespace tv::test
