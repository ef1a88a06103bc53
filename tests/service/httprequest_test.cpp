#include "service/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/HttpDate.h"

namespace {

HttpRequest Parse(const std::vector<std::string>& lines) {
  HttpRequest request;
  ParseHeaders(request, lines);
  return request;
}

}  // namespace

TEST(ParseHeaders, RequestLine) {
  HttpRequest get = Parse({"get /download.htm?file=Music%5Clive%5Ca+b.mp3 HTTP/1.0"});
  EXPECT_EQ(get.method, HttpRequest::kGet);
  EXPECT_EQ(get.path, "/download.htm?file=Music\\live\\a b.mp3");

  HttpRequest post = Parse({"POST /upload%20x HTTP/1.1", "Content-Length: 1234",
                            "Content-Type: multipart/form-data; boundary=----abc"});
  EXPECT_EQ(post.method, HttpRequest::kPost);
  EXPECT_EQ(post.path, "/upload%20x");
  EXPECT_EQ(post.content_length, 1234u);
  EXPECT_EQ(post.boundary, "----abc");

  HttpRequest none = Parse({"HEAD / HTTP/1.0", "GETX /", "Host: x"});
  EXPECT_EQ(none.method, HttpRequest::kNoMethod);
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(Parse({"GET /%zz%"}).path, "/%zz%");
}

TEST(ParseHeaders, Ranges) {
  auto range = [](const std::string& value) {
    return Parse({"GET / HTTP/1.0", "Range: bytes=" + value}).range;
  };
  EXPECT_EQ(range("100-"), (ByteRange{100, -1, 0}));
  EXPECT_EQ(range("0-"), (ByteRange{0, -1, 0}));
  EXPECT_EQ(range("100-199"), (ByteRange{100, 100, 0}));
  EXPECT_EQ(range("0-0"), (ByteRange{0, 1, 0}));
  EXPECT_EQ(range("200-100"), (ByteRange{200, -1, 0}));
  EXPECT_EQ(range("0-10,20-30"), (ByteRange{0, 11, 0}));
  EXPECT_EQ(range("-500"), (ByteRange{0, -1, 500}));
  // Unsupported forms are ignored: the whole file is a valid answer to them.
  EXPECT_EQ(range("abc"), (ByteRange{0, -1, 0}));
  EXPECT_EQ(range("-x"), (ByteRange{0, -1, 0}));
  // Huge numbers saturate instead of wrapping into small ones.
  EXPECT_EQ(range("0-18446744073709551615"), (ByteRange{0, -1, 0}));
  EXPECT_EQ(range("99999999999999999999999-"), (ByteRange{UINT64_MAX, -1, 0}));

  // A later Range line replaces the earlier one whole, its suffix included.
  HttpRequest twice = Parse({"Range: bytes=-5", "range: BYTES=7-"});
  EXPECT_EQ(twice.range, (ByteRange{7, -1, 0}));

  // If-Range is kept as sent, for the sender to compare with its validator.
  EXPECT_FALSE(twice.has_if_range);
  const HttpRequest conditional = Parse({"Range: bytes=7-", "if-range:  \"0a1b\" "});
  EXPECT_TRUE(conditional.has_if_range);
  EXPECT_EQ(conditional.if_range, "\"0a1b\"");
}

TEST(ParseHeaders, BasicCredentials) {
  auto login = [](const std::string& line) {
    HttpRequest r = Parse({line});
    return std::make_pair(r.user_name, r.password);
  };
  using Login = std::pair<std::string, std::string>;
  EXPECT_EQ(login("Authorization: Basic YWRtaW46c2VjcmV0"), Login("admin", "secret"));
  EXPECT_EQ(login("authorization: Basic YWRtaW46OnM6"), Login("admin", ":s:"));
  EXPECT_EQ(login("Authorization: Basic YWRtaW4="), Login("admin", ""));     // no ":"
  EXPECT_EQ(login("Authorization: basic YWRtaW46c2VjcmV0"), Login("", ""));  // "Basic " is exact
  EXPECT_EQ(login("Authorization: Basic 5byg5LiJOuWvhueggQ=="), Login("张三", "密码"));
  // A NUL is kept, so the account store sees credentials that cannot be any account's.
  EXPECT_EQ(login("Authorization: Basic YQBiOmM="), Login(std::string("a\0b", 3), "c"));

  // Long credentials are kept whole, never cut into a different one.
  std::string user(600, 'u'), password(902, 'p');
  std::string encoded;  // base64 of "uuu" is "dXV1", of ":pp" "OnBw", of "ppp" "cHBw"
  for (int i = 0; i < 200; ++i) encoded += "dXV1";
  encoded += "OnBw";
  for (int i = 0; i < 300; ++i) encoded += "cHBw";
  EXPECT_EQ(login("Authorization: Basic " + encoded), Login(user, password));
}

TEST(ParseHeaders, WhereTheRequestGoesAndComesFrom) {
  HttpRequest r = Parse({"GET / HTTP/1.1", "host:  127.0.0.1:8080 ", "Origin: http://a.example",
                         "Referer:http://b.example/x?y", "Sec-Fetch-Site: cross-site"});
  EXPECT_TRUE(r.has_host);
  EXPECT_EQ(r.host, "127.0.0.1:8080");
  EXPECT_EQ(r.origin, "http://a.example");
  EXPECT_EQ(r.referer, "http://b.example/x?y");
  EXPECT_EQ(r.fetch_site, "cross-site");
  HttpRequest empty = Parse({"GET / HTTP/1.1", "Host:"});
  EXPECT_TRUE(empty.has_host);
  EXPECT_EQ(empty.host, "");
  EXPECT_FALSE(Parse({"GET / HTTP/1.0", "X-Host: a"}).has_host);
}

TEST(ParseHeaders, GzipIsTakenOnlyWhenOffered) {
  auto gzip = [](const std::string& value) {
    return Parse({"GET / HTTP/1.1", "Accept-Encoding: " + value}).accepts_gzip;
  };
  EXPECT_FALSE(Parse({"GET / HTTP/1.1"}).accepts_gzip);
  for (const char* yes : {"gzip", "gzip, deflate, br", "br,gzip", " GZip ;q=1", "x-gzip",
                          "gzip;q=0.001", "gzip; Q=1.0; level=x", "*", "deflate, *;q=0.1"})
    EXPECT_TRUE(gzip(yes)) << yes;
  for (const char* no : {"", "deflate, br", "identity", "gzip;q=0", "gzip; q=0.", "gzip;q=0.000",
                         "*;q=0", "gzip;q=0, *", "*, gzip;q=0", "gzipx", "notgzip"})
    EXPECT_FALSE(gzip(no)) << no;
  // The last line of the kind counts, as for the other headers.
  EXPECT_FALSE(
      Parse({"GET / HTTP/1.1", "Accept-Encoding: gzip", "accept-encoding: br"}).accepts_gzip);
}

TEST(ParseHeaders, IfModifiedSinceInEveryFormHttpAllows) {
  auto since = [](const std::string& value) {
    return Parse({"GET / HTTP/1.1", "If-Modified-Since: " + value}).if_modified_since;
  };
  const std::optional<std::time_t> expected = 784111777;
  EXPECT_EQ(since("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(since("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(since("Sun Nov  6 08:49:37 1994"), expected);
  EXPECT_EQ(since("Thu, 01 Jan 1970 00:00:00 GMT"), std::optional<std::time_t>(0));
  EXPECT_EQ(since("Tue, 29 Feb 2028 23:59:59 GMT"), std::optional<std::time_t>(1835481599));
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37",
                          "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 31 Nov 1994 08:49:37 GMT", "Mon, 29 Feb 2027 00:00:00 GMT",
                          "Sun, 06 Nov 1994 24:00:00 GMT", "Wed, 31 Dec 1969 23:59:59 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT junk", "Sun, 06 Xyz 1994 08:49:37 GMT"})
    EXPECT_EQ(since(bad), std::nullopt) << bad;
  EXPECT_EQ(tessel::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(tessel::FormatHttpDate(1835481599), "Tue, 29 Feb 2028 23:59:59 GMT");
  EXPECT_EQ(tessel::ParseHttpDate(tessel::FormatHttpDate(1700000000)),
            std::optional<std::time_t>(1700000000));
}
