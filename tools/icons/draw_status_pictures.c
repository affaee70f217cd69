// Draws the tray's status pictures: the product mark on the cream ground
// with a status dot in the lower right, one picture per health level, at
// 32 x 32 and again at 16, 22 and 24 pixels for trays that show icons that
// small. The small ones are laid out on whole pixels (bars, gaps, dot) so
// they stay crisp instead of being a blurred copy of the 32 px picture. Run
// by tools/icons/regenerate; the PNGs it writes are committed.
//
//   draw_status_pictures OUTPUT_DIR
#include <cairo.h>
#include <stdio.h>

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

// Where the mark sits in the 32 px picture: scaled to leave the lower right
// corner to the status dot, which overlaps only the foot of the tallest bar.
static const double kMarkScale = 0.6;
static const double kMarkX = 3.4;
static const double kMarkY = 3.5;

// The smaller sizes, in whole pixels. Bars: left edge of the first, width,
// pitch (width plus gap), common foot, and the tops from shortest to
// tallest; knock-out cells one pixel square below each top (none at 16,
// where a bar is two pixels wide). Dot: centre and radius, with a ring of
// ground one pixel wide.
struct SmallLayout {
  int size;
  double corner;
  int bar_x, bar_width, bar_pitch, bar_foot;
  int bar_tops[4];
  int cells;
  double dot_centre, dot_radius;
};

static const struct SmallLayout kSmall[] = {
    {16, 1.5, 2, 2, 3, 14, {9, 7, 4, 2}, 0, 12.5, 2.5},
    {22, 2.0, 3, 3, 4, 19, {12, 9, 6, 3}, 1, 17.0, 3.0},
    {24, 2.25, 3, 3, 4, 21, {13, 10, 7, 3}, 1, 18.5, 3.5},
};

// The cream ground (#F7F1E8) and the rose accent (#C17C74).
static const struct Colour kGround = {0xF7 / 255.0, 0xF1 / 255.0, 0xE8 / 255.0};
static const struct Colour kAccent = {0xC1 / 255.0, 0x7C / 255.0, 0x74 / 255.0};

static void draw_dot(cairo_t* cr, double centre, double radius, double ring, struct Colour dot) {
  // A ring of ground colour keeps the dot apart from the bars it overlaps.
  set_colour(cr, kGround);
  cairo_arc(cr, centre, centre, radius + ring, 0, 2 * kPi);
  cairo_fill(cr);
  set_colour(cr, dot);
  cairo_arc(cr, centre, centre, radius, 0, 2 * kPi);
  cairo_fill(cr);
}

static void draw_large(cairo_t* cr, struct Colour dot) {
  const int size = 32;
  rounded_rect(cr, 0, 0, size, size, 3);
  set_colour(cr, kGround);
  cairo_fill(cr);

  cairo_save(cr);
  cairo_translate(cr, kMarkX, kMarkY);
  cairo_scale(cr, kMarkScale, kMarkScale);
  set_colour(cr, kAccent);
  for (int i = 0; i < 4; ++i) rounded_rect(cr, kBars[i][0], kBars[i][1], kBars[i][2], kBars[i][3], 1.6);
  cairo_fill(cr);
  set_colour(cr, kGround);
  for (int i = 0; i < 4; ++i) rounded_rect(cr, kCells[i][0], kCells[i][1], 2, 2, 0.5);
  cairo_fill(cr);
  cairo_restore(cr);

  draw_dot(cr, size - 7.5, 4.5, 1.4, dot);
}

static void draw_small(cairo_t* cr, const struct SmallLayout* l, struct Colour dot) {
  rounded_rect(cr, 0, 0, l->size, l->size, l->corner);
  set_colour(cr, kGround);
  cairo_fill(cr);

  set_colour(cr, kAccent);
  for (int i = 0; i < 4; ++i) {
    cairo_rectangle(cr, l->bar_x + i * l->bar_pitch, l->bar_tops[i], l->bar_width,
                    l->bar_foot - l->bar_tops[i]);
  }
  cairo_fill(cr);
  if (l->cells) {
    set_colour(cr, kGround);
    for (int i = 0; i < 4; ++i) {
      cairo_rectangle(cr, l->bar_x + i * l->bar_pitch + (l->bar_width - 1) / 2,
                      l->bar_tops[i] + 1, 1, 1);
    }
    cairo_fill(cr);
  }

  draw_dot(cr, l->dot_centre, l->dot_radius, 1.0, dot);
}

static int write_picture(const char* dir, const char* name, int size, unsigned dot_rgb) {
  const struct Colour dot = hex(dot_rgb);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  if (size == 32) {
    draw_large(cr, dot);
  } else {
    for (size_t i = 0; i < sizeof kSmall / sizeof kSmall[0]; ++i) {
      if (kSmall[i].size == size) draw_small(cr, &kSmall[i], dot);
    }
  }

  char path[4096];
  if (size == 32) {
    snprintf(path, sizeof path, "%s/%s.png", dir, name);
  } else {
    snprintf(path, sizeof path, "%s/%s-%d.png", dir, name, size);
  }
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
  static const struct {
    const char* name;
    unsigned dot;
  } levels[] = {{"grey", 0x8A7D75}, {"green", 0x4F6B50}, {"yellow", 0xA47B3A}, {"red", 0xA8543A}};
  static const int sizes[] = {16, 22, 24, 32};
  int failed = 0;
  for (size_t l = 0; l < sizeof levels / sizeof levels[0]; ++l) {
    for (size_t s = 0; s < sizeof sizes / sizeof sizes[0]; ++s) {
      failed |= write_picture(argv[1], levels[l].name, sizes[s], levels[l].dot);
    }
  }
  return failed;
}
