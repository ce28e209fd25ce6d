/*
 * Reads an access token from a file, compares a request's header with it and tells loopback
 * addresses from others. Nothing is kept between calls, so the caller holds the token that
 * ReadTokenFile fills in and hands it to BearerMatches.
 */
#include "dashboard/access.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>

namespace quorvel::station::dashboard {

bool ReadTokenFile(const std::filesystem::path& file, std::string& token, std::string& error) {
  std::error_code ec;
  // Checked before opening, as on Linux a folder can open like a file and fail only at the first
  // read.
  if (std::filesystem::is_directory(file, ec)) {
    error = "--http-token-file " + file.string() + ": a folder, not a file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "--http-token-file " + file.string() + ": cannot be read";
    if (in.is_open() || std::filesystem::exists(file, ec)) error += " or is empty";
    return false;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  // The token is the half-open range from a to b: two blanks, abc, a blank and \r make size 7 and
  // end with a = 2, b = 5.
  std::size_t a = 0;
  std::size_t b = line.size();
  while (a < b && blank(line[a])) ++a;
  while (b > a && blank(line[b - 1])) --b;
  token = line.substr(a, b - a);
  if (token.empty()) {
    error = "--http-token-file " + file.string() + ": its first line holds no token";
    return false;
  }
  for (unsigned char c : token) {
    if (c < 0x21 || c > 0x7e) {
      error = "--http-token-file " + file.string() +
              ": the token may hold printable ASCII characters only, without blanks";
      token.clear();
      return false;
    }
  }
  return true;
}

bool BearerMatches(std::string_view header, std::string_view token) {
  constexpr std::string_view kBearer = "Bearer ";
  // An empty token would otherwise match a bare "Bearer " (7 == 7 + 0). Equal sizes keep the
  // indexes below in range.
  if (token.empty() || header.size() != kBearer.size() + token.size()) return false;
  // Collects differing bits without leaving early: c against d adds 0x63 ^ 0x64 = 0x07, which no
  // later byte clears.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kBearer.size(); ++i) {
    difference |= static_cast<unsigned char>(header[i]) ^ static_cast<unsigned char>(kBearer[i]);
  }
  for (std::size_t i = 0; i < token.size(); ++i) {
    difference |= static_cast<unsigned char>(header[kBearer.size() + i]) ^
                  static_cast<unsigned char>(token[i]);
  }
  return difference == 0;
}

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // ::ffff:127.x.y.z
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace quorvel::station::dashboard
