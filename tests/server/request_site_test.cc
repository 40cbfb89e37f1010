// The decisions of zmfile serve about who may ask what, on their own: the
// Host and Origin checks, the public URLs and the server's origins, the
// conflict choices a form may make, the logged client address and the log
// line that carries client, user and reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/client_address.h"
#include "server/conflict_choices.h"
#include "server/public_url.h"
#include "server/request_log.h"
#include "server/request_origin.h"
#include "server/upload_report.h"
#include "server/upload_stream.h"
#include "server_process.h"

namespace zimrax::zmfile {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Headers = std::vector<std::pair<std::string, std::string>>;

PublicUrl MustParse(const std::string& text) {
  std::string why;
  const std::optional<PublicUrl> url = ParsePublicUrl(text, &why);
  EXPECT_TRUE(url.has_value()) << text << ": " << why;
  return url.value_or(PublicUrl{});
}

http::fields FieldsOf(const Headers& headers) {
  http::fields fields;
  for (const auto& [name, value] : headers) fields.insert(name, value);
  return fields;
}

// A loopback server on port 8080 that is also https://files.example.org/sub/.
std::vector<WebOrigin> LoopbackWithPublicUrl() {
  return OwnOrigins("127.0.0.1", 8080, false, {MustParse("https://files.example.org/sub/")});
}

struct SiteCase {
  std::string label;
  http::verb method;
  Headers headers;
  int status;  // 0: passes
  unsigned version = 11;
};

void ExpectDecisions(const std::vector<WebOrigin>& own, const std::vector<SiteCase>& cases) {
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Refusal> refusal = CheckRequestSite(FieldsOf(c.headers), c.method, c.version, own);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << (refusal ? refusal->message : "");
    if (refusal) {
      EXPECT_FALSE(refusal->message.empty());
    }
  }
}

TEST(RequestSiteTest, HostMustNameTheServer) {
  const auto get = http::verb::get;
  const std::vector<SiteCase> cases = {
      {"127.0.0.1 with the port", get, {{"Host", "127.0.0.1:8080"}}, 0},
      {"localhost", get, {{"Host", "localhost:8080"}}, 0},
      {"localhost in capitals", get, {{"Host", "LocalHost:8080"}}, 0},
      {"IPv6 loopback", get, {{"Host", "[::1]:8080"}}, 0},
      {"IPv6 loopback written out", get, {{"Host", "[0:0:0:0:0:0:0:1]:8080"}}, 0},
      {"blanks around", get, {{"Host", " 127.0.0.1:8080 "}}, 0},
      {"public name, https default port", get, {{"Host", "files.example.org"}}, 0},
      {"public name, port given", get, {{"Host", "FILES.example.org:443"}}, 0},
      {"rebound name on the right port", get, {{"Host", "attacker.example:8080"}}, 421},
      {"no port means 80", get, {{"Host", "127.0.0.1"}}, 421},
      {"another port", get, {{"Host", "127.0.0.1:8081"}}, 421},
      {"another loopback address", get, {{"Host", "127.0.0.2:8080"}}, 421},
      {"IPv6 without port", get, {{"Host", "[::1]"}}, 421},
      {"public name on the http port", get, {{"Host", "files.example.org:80"}}, 421},
      {"public name on the bound port", get, {{"Host", "files.example.org:8080"}}, 421},
      {"sub-domain of the public name", get, {{"Host", "x.files.example.org"}}, 421},
      {"trailing dot", get, {{"Host", "localhost.:8080"}}, 421},
      {"empty", get, {{"Host", ""}}, 421},
      {"empty port", get, {{"Host", "127.0.0.1:"}}, 421},
      {"port out of range", get, {{"Host", "127.0.0.1:108080"}}, 421},
      {"user information", get, {{"Host", "me@127.0.0.1:8080"}}, 421},
      {"unclosed IPv6", get, {{"Host", "[::1:8080"}}, 421},
      {"two Host headers", get, {{"Host", "127.0.0.1:8080"}, {"Host", "127.0.0.1:8080"}}, 400},
      {"HTTP/1.1 without Host", get, {}, 400},
      {"HTTP/1.0 without Host", get, {}, 0, 10},
      {"HTTP/1.0 with a foreign Host", get, {{"Host", "attacker.example"}}, 421, 10},
      // The Host check comes first, whatever the method and origin.
      {"foreign Host on a cross-site post",
       http::verb::post,
       {{"Host", "attacker.example:8080"}, {"Origin", "http://attacker.example:8080"}},
       421},
  };
  ExpectDecisions(LoopbackWithPublicUrl(), cases);
}

TEST(RequestSiteTest, ChangesComeOnlyFromTheServersOwnOrigins) {
  const auto post = http::verb::post;
  const std::pair<std::string, std::string> host = {"Host", "127.0.0.1:8080"};
  const std::vector<SiteCase> cases = {
      {"no Origin, no Referer (curl)", post, {host}, 0},
      {"own origin", post, {host, {"Origin", "http://127.0.0.1:8080"}}, 0},
      {"own origin, scheme in capitals", post, {host, {"Origin", "HTTP://LOCALHOST:8080"}}, 0},
      {"IPv6 loopback origin", post, {host, {"Origin", "http://[::1]:8080"}}, 0},
      {"public origin", post, {host, {"Origin", "https://files.example.org"}}, 0},
      {"public origin with its default port", post, {host, {"Origin", "https://files.example.org:443"}}, 0},
      {"same-origin fetch", post, {host, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "same-origin"}}, 0},
      {"typed by the user", post, {host, {"Sec-Fetch-Site", "none"}}, 0},
      {"another site", post, {host, {"Origin", "http://attacker.example"}}, 403},
      {"another loopback address", post, {host, {"Origin", "http://127.0.0.2:8080"}}, 403},
      {"another port", post, {host, {"Origin", "http://127.0.0.1:8081"}}, 403},
      {"https on the http port", post, {host, {"Origin", "https://127.0.0.1:8080"}}, 403},
      {"public name over http", post, {host, {"Origin", "http://files.example.org"}}, 403},
      {"opaque origin", post, {host, {"Origin", "null"}}, 403},
      {"origin with a path", post, {host, {"Origin", "http://127.0.0.1:8080/"}}, 403},
      {"not an origin", post, {host, {"Origin", "127.0.0.1:8080"}}, 403},
      {"two origins", post, {host, {"Origin", "http://127.0.0.1:8080"}, {"Origin", "http://127.0.0.1:8080"}}, 403},
      {"cross-site fetch", post, {host, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cross-site, own Origin claimed",
       post,
       {host, {"Origin", "http://127.0.0.1:8080"}, {"Sec-Fetch-Site", "Cross-Site"}},
       403},
      {"same-site is not same-origin", post, {host, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"unknown fetch site", post, {host, {"Sec-Fetch-Site", "elsewhere"}}, 403},
      {"own Referer", post, {host, {"Referer", "http://127.0.0.1:8080/"}}, 0},
      {"own Referer with query and fragment", post, {host, {"Referer", "http://localhost:8080/x?a=1#b"}}, 0},
      {"public Referer", post, {host, {"Referer", "https://files.example.org/sub/"}}, 0},
      {"foreign Referer", post, {host, {"Referer", "http://attacker.example/page.html"}}, 403},
      {"Referer on another port", post, {host, {"Referer", "http://127.0.0.1:9999/"}}, 403},
      {"Referer with user information", post, {host, {"Referer", "http://127.0.0.1:8080@attacker.example/"}}, 403},
      {"Referer that is no URL", post, {host, {"Referer", "about:blank"}}, 403},
      {"Origin decides over Referer",
       post,
       {host, {"Origin", "http://attacker.example"}, {"Referer", "http://127.0.0.1:8080/"}},
       403},
      {"own Origin, foreign Referer",
       post,
       {host, {"Origin", "http://127.0.0.1:8080"}, {"Referer", "http://attacker.example/"}},
       0},
      {"PUT from another site", http::verb::put, {host, {"Origin", "http://attacker.example"}}, 403},
      {"DELETE from another site", http::verb::delete_, {host, {"Sec-Fetch-Site", "cross-site"}}, 403},
      // Reading stays open: shared download links work from anywhere.
      {"GET from another site",
       http::verb::get,
       {host, {"Origin", "http://attacker.example"}, {"Sec-Fetch-Site", "cross-site"}},
       0},
      {"HEAD from another site", http::verb::head, {host, {"Referer", "http://attacker.example/"}}, 0},
  };
  ExpectDecisions(LoopbackWithPublicUrl(), cases);
}

TEST(RequestSiteTest, TheServersOriginsFollowBindTlsAndPublicUrls) {
  auto origins_of = [](const std::vector<WebOrigin>& origins) {
    std::vector<std::string> texts;
    for (const WebOrigin& o : origins) texts.push_back(o.scheme + "://" + o.host + ":" + std::to_string(o.port));
    return texts;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(origins_of(OwnOrigins("127.0.0.1", 8080, false, {})),
            (Texts{"http://localhost:8080", "http://127.0.0.1:8080", "http://[::1]:8080"}));
  EXPECT_EQ(origins_of(OwnOrigins("::1", 8443, true, {})),
            (Texts{"https://localhost:8443", "https://127.0.0.1:8443", "https://[::1]:8443"}));
  EXPECT_EQ(origins_of(OwnOrigins("127.0.0.5", 80, false, {})),
            (Texts{"http://localhost:80", "http://127.0.0.1:80", "http://[::1]:80", "http://127.0.0.5:80"}));
  // Off loopback: the bound address (not a wildcard) and the public URLs only.
  EXPECT_EQ(origins_of(OwnOrigins("0.0.0.0", 8080, false, {MustParse("http://files.example.org:8080/")})),
            (Texts{"http://files.example.org:8080"}));
  EXPECT_EQ(
      origins_of(OwnOrigins("::", 8080, false, {MustParse("https://a.example/"), MustParse("https://a.example/b")})),
      (Texts{"https://a.example:443"}));
  EXPECT_EQ(origins_of(OwnOrigins("192.0.2.7", 8080, false, {MustParse("https://a.example/")})),
            (Texts{"http://192.0.2.7:8080", "https://a.example:443"}));

  // With TLS the loopback origins are https, and http ones are refused.
  const std::vector<WebOrigin> tls = OwnOrigins("127.0.0.1", 8443, true, {});
  ExpectDecisions(
      tls,
      {
          {"https origin", http::verb::post, {{"Host", "127.0.0.1:8443"}, {"Origin", "https://127.0.0.1:8443"}}, 0},
          {"http origin", http::verb::post, {{"Host", "127.0.0.1:8443"}, {"Origin", "http://127.0.0.1:8443"}}, 403},
      });
  // Off loopback, localhost is not one of the server's names.
  const std::vector<WebOrigin> lan = OwnOrigins("0.0.0.0", 8080, false, {MustParse("http://192.0.2.7:8080/")});
  ExpectDecisions(lan, {
                           {"public address", http::verb::get, {{"Host", "192.0.2.7:8080"}}, 0},
                           {"localhost", http::verb::get, {{"Host", "localhost:8080"}}, 421},
                       });

  for (const auto& [host, loopback] : std::vector<std::pair<std::string, bool>>{{"127.0.0.1", true},
                                                                                {"127.8.9.10", true},
                                                                                {"::1", true},
                                                                                {"[::1]", true},
                                                                                {"localhost", true},
                                                                                {"LOCALHOST", true},
                                                                                {"0.0.0.0", false},
                                                                                {"::", false},
                                                                                {"192.0.2.7", false},
                                                                                {"example.org", false},
                                                                                {"", false}}) {
    EXPECT_EQ(IsLoopbackHost(host), loopback) << host;
  }
}

TEST(PublicUrlTest, TakesHttpOrHttpsWithHostPortAndPathOnly) {
  struct Good {
    std::string text;
    std::string scheme, host;
    int port;
    std::string path, shown;
  };
  const std::vector<Good> good = {
      {"https://files.example.org/sub/", "https", "files.example.org", 443, "/sub/", "https://files.example.org/sub/"},
      {"http://Files.Example.org:8080", "http", "files.example.org", 8080, "/", "http://files.example.org:8080/"},
      {"https://files.example.org:443/a", "https", "files.example.org", 443, "/a/", "https://files.example.org/a/"},
      {"HTTP://127.0.0.1/", "http", "127.0.0.1", 80, "/", "http://127.0.0.1/"},
      {"http://[::1]:9000/x/y/", "http", "[::1]", 9000, "/x/y/", "http://[::1]:9000/x/y/"},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    const PublicUrl url = MustParse(g.text);
    EXPECT_EQ(url.scheme, g.scheme);
    EXPECT_EQ(url.host, g.host);
    EXPECT_EQ(url.port, g.port);
    EXPECT_EQ(url.path, g.path);
    EXPECT_EQ(url.Text(), g.shown);
  }
  for (const std::string bad :
       {"ftp://files.example.org/", "files.example.org", "//files.example.org/", "https://", "https:///sub/",
        "https://user:secret@files.example.org/", "https://files.example.org:0/", "https://files.example.org:65536/",
        "https://files.example.org:https/", "https://files.example.org/?a=1", "https://files.example.org/#top",
        "https://files example.org/", "https://[::1/", "https://files.example.org/a b/", ""}) {
    std::string why;
    EXPECT_FALSE(ParsePublicUrl(bad, &why).has_value()) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

TEST(ConflictChoicesTest, ParsesTheCeilingAndRefusesWhatIsOutsideIt) {
  using Choices = std::vector<std::string>;
  const std::vector<std::pair<std::string, Choices>> good = {
      {"error,makeunique", {"error", "makeunique"}},
      {"makeunique,error", {"error", "makeunique"}},
      {" Error , OVERWRITE ", {"error", "overwrite"}},
      {"overwrite", {"overwrite"}},
      {"makeunique,makeunique,error,overwrite", {"error", "overwrite", "makeunique"}},
  };
  for (const auto& [text, choices] : good) {
    std::string why;
    EXPECT_EQ(ParseConflictChoices(text, &why), std::optional<Choices>(choices)) << text << ": " << why;
  }
  for (const std::string bad : {"", ",", "error,", "rename", "error;overwrite", "error makeunique"}) {
    std::string why;
    EXPECT_FALSE(ParseConflictChoices(bad, &why).has_value()) << bad;
    EXPECT_NE(why.find("error, overwrite, makeunique"), std::string::npos) << why;
  }
  std::string why;
  EXPECT_EQ(ParseConflictChoices(kDefaultClientConflict, &why), std::optional<Choices>({"error", "makeunique"}));

  const Choices safe = {"error", "makeunique"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> chosen = {
      {"error", std::nullopt},
      {"MakeUnique", std::nullopt},
      {"overwrite", "conflict=overwrite is not allowed by this server; allowed: error, makeunique"},
      {"OVERWRITE", "conflict=OVERWRITE is not allowed by this server; allowed: error, makeunique"},
      {"rename", "conflict=rename is not a conflict policy; allowed: error, makeunique"},
      {"a\r\n\"b", "conflict=a??\"b is not a conflict policy; allowed: error, makeunique"},
  };
  for (const auto& [value, refusal] : chosen) EXPECT_EQ(RefusedConflictChoice(value, safe), refusal) << value;
  EXPECT_EQ(RefusedConflictChoice("overwrite", {"error", "overwrite", "makeunique"}), std::nullopt);
}

TEST(ClientAddressTest, TrustsOnlyTheAddressTheProxyAppended) {
  struct Case {
    std::string label;
    Headers headers;
    bool trust;
    std::string client;
  };
  const std::string peer = "127.0.0.1";
  const std::vector<Case> cases = {
      {"not trusted", {{"X-Forwarded-For", "203.0.113.9"}}, false, peer},
      {"trusted, no header", {}, true, peer},
      {"one address", {{"X-Forwarded-For", "203.0.113.9"}}, true, "203.0.113.9"},
      {"client-sent entries are passed over",
       {{"X-Forwarded-For", "10.9.9.9, 198.51.100.1,203.0.113.9"}},
       true,
       "203.0.113.9"},
      {"two headers read in order",
       {{"X-Forwarded-For", "10.9.9.9"}, {"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}},
       true,
       "203.0.113.9"},
      {"IPv6, canonical", {{"X-Forwarded-For", "2001:DB8:0:0::1"}}, true, "2001:db8::1"},
      {"rightmost not an address", {{"X-Forwarded-For", "203.0.113.9, forged\"name"}}, true, peer},
      {"rightmost empty", {{"X-Forwarded-For", "203.0.113.9,"}}, true, peer},
      {"address with a port", {{"X-Forwarded-For", "203.0.113.9:5000"}}, true, peer},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientAddress(FieldsOf(c.headers), peer, c.trust), c.client) << c.label;
}

TEST(RequestLogTest, ClientUserAndReasonStayOnTheLineEscaped) {
  LogFields fields;
  fields.method = "POST";
  fields.path = "/upload";
  fields.status = 403;
  fields.milliseconds = 0.5;
  fields.client = "::1";
  EXPECT_EQ(FormatLogLine(fields, 0), "1970-01-01T00:00:00Z POST /upload 403 in=0 out=0 0.5ms client=::1");
  fields.user = "ann\n";
  fields.reason = "Requests from the origin \"x\" are not accepted.\r\nfake line";
  EXPECT_EQ(FormatLogLine(fields, 0),
            "1970-01-01T00:00:00Z POST /upload 403 in=0 out=0 0.5ms client=::1 user=\"ann\\x0a\" "
            "reason=\"Requests from the origin \\x22x\\x22 are not accepted.\\x0d\\x0afake line\"");
  fields.client = "a b";  // never from a request, but still one field
  fields.user.clear();
  fields.reason.clear();
  fields.stored_name = "s.txt";
  EXPECT_EQ(FormatLogLine(fields, 0),
            "1970-01-01T00:00:00Z POST /upload 403 in=0 out=0 0.5ms client=a b stored=\"s.txt\"");
}

// The form's conflict field chooses only within the ceiling; the server's
// own default is not limited by it; a refusal stores nothing.
TEST(UploadStreamTest, ConflictChoicesOutsideTheCeilingStoreNothing) {
  struct Case {
    std::string label;
    std::vector<std::string> allowed;
    std::string server_default;
    std::optional<std::string> conflict;  // nullopt: no conflict field
    int status;
    std::string kept_bytes;  // s.bin afterwards
    std::size_t entries;
  };
  const std::vector<std::string> safe = {"error", "makeunique"};
  const std::vector<std::string> all = {"error", "overwrite", "makeunique"};
  const std::vector<Case> cases = {
      {"overwrite outside the ceiling", safe, "makeunique", "overwrite", 400, "old", 1},
      {"unknown policy", all, "makeunique", "rename", 400, "old", 1},
      {"longer than any policy", all, "makeunique", std::string(100, 'o'), 400, "old", 1},
      {"error within it", safe, "makeunique", "error", 409, "old", 1},
      {"makeunique within it", safe, "error", "MAKEUNIQUE", 200, "old", 2},
      {"overwrite allowed", all, "error", "overwrite", 200, "new", 1},
      {"empty field: the server's default", safe, "overwrite", "", 200, "new", 1},
      {"no field: the server's default", safe, "overwrite", std::nullopt, 200, "new", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::TempDir dir;
    testing::WriteFileBytes(dir.path() / "s.bin", "old");
    std::vector<testing::FormPart> parts;
    if (c.conflict) parts.push_back({"conflict", *c.conflict, false, ""});
    parts.push_back({"upload1", "new", true, "s.bin"});
    const std::string body = testing::MultipartBody("ceilingB", parts);
    UploadLimits limits;
    limits.client_conflicts = c.allowed;
    UploadStream upload(dir.path().string(), c.server_default, limits);
    upload.Feed(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    const UploadReport report = upload.Finish();
    EXPECT_EQ(HttpStatusOf(report), c.status) << RefusalReason(report);
    EXPECT_EQ(report.refusal.has_value(), c.status == 400);
    EXPECT_EQ(testing::ReadFileBytes(dir.path() / "s.bin"), c.kept_bytes);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, c.entries) << "no temporary left, nothing more stored";
  }
}

}  // namespace
}  // namespace zimrax::zmfile
