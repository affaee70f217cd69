// Draws the tray's four 32 x 32 status pictures: the product mark on the
// cream ground with a status dot in the lower right, one picture per health
// level. Run by tools/icons/regenerate; the PNGs it writes are committed.
//
//   draw_status_pictures OUTPUT_DIR
#include <cairo.h>
#include <stdio.h>

enum { kSize = 32 };
static const double kPi = 3.14159265358979323846;

struct Colour {
  double r, g, b;
};

static struct Colour hex(unsigned rgb) {
  struct Colour c = {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                     (rgb & 0xff) / 255.0};
  return c;
}

static void set_colour(cairo_t* cr, struct Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

static void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The mark in its own 36 x 40 units (tools/brand/product-mark.svg): four
// rising bars, each with a small knock-out cell near its top.
static const double kBars[4][4] = {
    {1, 24, 6.5, 16}, {10, 17, 6.5, 23}, {19, 9, 6.5, 31}, {28, 1, 6.5, 39}};
static const double kCells[4][2] = {{3.25, 27}, {12.25, 20}, {21.25, 12}, {30.25, 4}};

// Where the mark sits in the picture: scaled to leave the lower right corner
// to the status dot, which overlaps only the foot of the tallest bar.
static const double kMarkScale = 0.6;
static const double kMarkX = 3.4;
static const double kMarkY = 3.5;

static const double kDotCentre = kSize - 7.5;
static const double kDotRadius = 4.5;
// A ring of ground colour keeps the dot apart from the bars it overlaps.
static const double kDotRing = 1.4;

static int draw(const char* dir, const char* name, unsigned dot_rgb) {
  const struct Colour ground = hex(0xF7F1E8), accent = hex(0xC17C74), dot = hex(dot_rgb);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);

  rounded_rect(cr, 0, 0, kSize, kSize, 3);
  set_colour(cr, ground);
  cairo_fill(cr);

  cairo_save(cr);
  cairo_translate(cr, kMarkX, kMarkY);
  cairo_scale(cr, kMarkScale, kMarkScale);
  set_colour(cr, accent);
  for (int i = 0; i < 4; ++i) rounded_rect(cr, kBars[i][0], kBars[i][1], kBars[i][2], kBars[i][3], 1.6);
  cairo_fill(cr);
  set_colour(cr, ground);
  for (int i = 0; i < 4; ++i) rounded_rect(cr, kCells[i][0], kCells[i][1], 2, 2, 0.5);
  cairo_fill(cr);
  cairo_restore(cr);

  set_colour(cr, ground);
  cairo_arc(cr, kDotCentre, kDotCentre, kDotRadius + kDotRing, 0, 2 * kPi);
  cairo_fill(cr);
  set_colour(cr, dot);
  cairo_arc(cr, kDotCentre, kDotCentre, kDotRadius, 0, 2 * kPi);
  cairo_fill(cr);

  char path[4096];
  snprintf(path, sizeof path, "%s/%s.png", dir, name);
  cairo_status_t status = cairo_surface_write_to_png(surface, path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    fprintf(stderr, "draw_status_pictures: %s: %s\n", path, cairo_status_to_string(status));
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: draw_status_pictures OUTPUT_DIR\n", stderr);
    return 2;
  }
  int failed = 0;
  failed |= draw(argv[1], "grey", 0x8A7D75);
  failed |= draw(argv[1], "green", 0x4F6B50);
  failed |= draw(argv[1], "yellow", 0xA47B3A);
  failed |= draw(argv[1], "red", 0xA8543A);
  return failed;
}
