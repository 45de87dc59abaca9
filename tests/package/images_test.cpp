// Checks the bundle's images as a person sees them, rendered with rsvg-convert: list and category
// icons white on transparent, no text anywhere, every two actions' keys told apart at 72 px, and
// every offline key visibly greyed and marked. Runs on the bundle folder the `package` target
// builds (IMAGES_BUNDLE_DIR); single-threaded.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

const stdfs::path kBundle = IMAGES_BUNDLE_DIR;
const stdfs::path kDrawings = IMAGES_DRAWINGS_DIR;

// The smallest share of two keys' ink that must differ, and of a key's ink that its offline form
// must change (measured at 72 px; see ink_distance).
constexpr double kMinimumKeyDistance = 0.25;
constexpr double kMinimumOfflineDistance = 0.25;

// An RGBA picture, 8 bits a channel, not premultiplied.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  const std::uint8_t* at(int x, int y) const { return &rgba[4 * (y * width + x)]; }
};

// Reads a PNG file; a picture of size 0 when the file cannot be read.
Picture read_png(const stdfs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return picture;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return picture;
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgba = std::move(pixels);
  return picture;
}

// Renders `svg` at size x size pixels, as the host would show it.
Picture render(const stdfs::path& svg, int size) {
  tarn::testing::TempDir dir("images-test");
  const std::string png = dir.file("out.png");
  tarn::testing::ChildProcess tool;
  const std::string side = std::to_string(size);
  if (!tool.start(RSVG_CONVERT,
                  {"--width", side, "--height", side, "--output", png, svg.string()})) {
    ADD_FAILURE() << "cannot run " << RSVG_CONVERT << ": " << tool.error()
                  << " (Debian's librsvg2-bin, see scripts/install-deps)";
    return {};
  }
  const std::optional<int> status = tool.wait(std::chrono::seconds(30));
  EXPECT_EQ(status, std::optional<int>(0)) << svg;
  Picture picture = read_png(png);
  EXPECT_EQ(picture.width, size) << svg;
  return picture;
}

std::string read_text(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

json read_manifest() {
  std::ifstream in(kBundle / "manifest.json");
  if (!in) {
    ADD_FAILURE() << "no plugin bundle at " << kBundle << ": run `make package`";
    return json::object();
  }
  return json::parse(in);
}

// How far each pixel stands out from the key's background (its top left pixel, the pictogram
// never reaching the corner): the largest channel difference, 0 to 1.
std::vector<double> ink(const Picture& picture) {
  std::vector<double> amounts;
  if (picture.rgba.empty()) return amounts;
  const std::uint8_t* background = picture.at(0, 0);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* pixel = picture.at(x, y);
      int largest = 0;
      for (int c = 0; c < 3; ++c) largest = std::max(largest, std::abs(pixel[c] - background[c]));
      amounts.push_back(largest / 255.0);
    }
  }
  return amounts;
}

// The share of two drawings' ink that is not where the other has it: 0 for the same drawing, 1
// or more for drawings that share no pixel. Each picture's ink is measured against its own
// background, so a greyed key is compared by its shapes and their brightness.
double ink_distance(const std::vector<double>& a, const std::vector<double>& b) {
  double differ = 0, total_a = 0, total_b = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    differ += std::abs(a[i] - b[i]);
    total_a += a[i];
    total_b += b[i];
  }
  const double larger = std::max(total_a, total_b);
  return larger > 0 ? differ / larger : 0;
}

struct ActionImages {
  std::string uuid;
  stdfs::path key;      // the ready state's image, also the dial's icon
  stdfs::path offline;  // the offline state's image
  stdfs::path list;     // the action list's icon
};

std::vector<ActionImages> action_images() {
  std::vector<ActionImages> images;
  for (const json& action : read_manifest().value("Actions", json::array())) {
    const auto file = [](const json& path) { return kBundle / (path.get<std::string>() + ".svg"); };
    images.push_back({action["UUID"], file(action["States"][0]["Image"]),
                      file(action["States"][1]["Image"]), file(action["Icon"])});
  }
  return images;
}

// Every pixel that shows (alpha above 0) is #FFFFFF, and there is something to see: the host's
// rule for the list and category icons, which it shows on its own light or dark background.
void expect_white_on_transparent(const Picture& picture, const std::string& what) {
  ASSERT_FALSE(picture.rgba.empty()) << what;
  int shown = 0, coloured = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* pixel = picture.at(x, y);
      if (pixel[3] == 0) continue;
      ++shown;
      if (pixel[0] != 255 || pixel[1] != 255 || pixel[2] != 255) {
        if (coloured++ == 0) {
          ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << int(pixel[0]) << ","
                        << int(pixel[1]) << "," << int(pixel[2]) << " (alpha " << int(pixel[3])
                        << ")";
        }
      }
    }
  }
  EXPECT_EQ(coloured, 0) << what << ": pixels not white";
  // At least a tenth of the icon inked: an empty or nearly empty drawing is no icon.
  EXPECT_GT(shown, picture.width * picture.height / 10) << what;
}

TEST(Images, ListAndCategoryIconsAreWhiteOnTransparentAtBothSizes) {
  for (const ActionImages& action : action_images()) {
    for (const int size : {20, 40}) {
      expect_white_on_transparent(render(action.list, size),
                                  action.list.string() + " at " + std::to_string(size) + " px");
    }
  }
  const std::string category = read_manifest().value("CategoryIcon", "");
  for (const char* suffix : {".png", "@2x.png"}) {
    const stdfs::path file = kBundle / (category + suffix);
    expect_white_on_transparent(read_png(file), file.string());
  }
}

// The name comes from the host, in its language: no image says it in English. The drawings the
// images are made of hold no text either, so a new image cannot bring one in.
TEST(Images, NoImageOrDrawingHoldsText) {
  std::vector<stdfs::path> files;
  for (const ActionImages& action : action_images()) {
    files.insert(files.end(), {action.key, action.offline, action.list});
  }
  for (const auto& entry : stdfs::directory_iterator(kDrawings)) files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  for (const stdfs::path& file : files) {
    const std::string svg = read_text(file);
    for (const char* element : {"<text", "<tspan", "<textPath", "<title", "<desc", "<image"}) {
      EXPECT_EQ(svg.find(element), std::string::npos) << file << " holds " << element;
    }
  }
}

// Every two actions' keys differ clearly at 72 px. The closest pair is printed, as a figure.
TEST(Images, EveryTwoActionsKeysDifferClearly) {
  const std::vector<ActionImages> actions = action_images();
  ASSERT_GE(actions.size(), 2u);
  std::vector<std::vector<double>> inks;
  for (const ActionImages& action : actions) inks.push_back(ink(render(action.key, 72)));
  double closest = std::numeric_limits<double>::max();
  std::string pair;
  for (std::size_t a = 0; a < actions.size(); ++a) {
    for (std::size_t b = a + 1; b < actions.size(); ++b) {
      const double distance = ink_distance(inks[a], inks[b]);
      EXPECT_GT(distance, kMinimumKeyDistance)
          << actions[a].key.filename() << " and " << actions[b].key.filename();
      if (distance < closest) {
        closest = distance;
        pair = actions[a].key.stem().string() + " and " + actions[b].key.stem().string();
      }
    }
  }
  std::printf("closest keys at 72 px: %s, ink distance %.2f (at least %.2f wanted)\n", pair.c_str(),
              closest, kMinimumKeyDistance);
}

// The offline key is the same drawing greyed, with the red cross in its top right corner: it
// differs from the ready key, it has no colour outside the cross's corner, and red inside it.
TEST(Images, EachOfflineKeyIsGreyedAndMarked) {
  for (const ActionImages& action : action_images()) {
    SCOPED_TRACE(action.uuid);
    const Picture ready = render(action.key, 72);
    const Picture offline = render(action.offline, 72);
    ASSERT_EQ(offline.rgba.size(), ready.rgba.size());
    EXPECT_GT(ink_distance(ink(ready), ink(offline)), kMinimumOfflineDistance);
    int red = 0, coloured_elsewhere = 0;
    for (int y = 0; y < offline.height; ++y) {
      for (int x = 0; x < offline.width; ++x) {
        const std::uint8_t* pixel = offline.at(x, y);
        const int spread =
            std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]});
        const bool in_corner = x >= offline.width / 2 && y < offline.height / 2;
        if (in_corner && pixel[0] > 180 && pixel[1] < 110 && pixel[2] < 110) ++red;
        if (!in_corner && spread > 3) ++coloured_elsewhere;
      }
    }
    EXPECT_GT(red, 40) << "no red cross in the top right corner of " << action.offline;
    EXPECT_EQ(coloured_elsewhere, 0) << action.offline << " is not greyed";
  }
}

}  // namespace
