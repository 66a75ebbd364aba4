// A type 8 graph of one curve of 10^6 points: per point, the time of the
// driver writing the graph file and of the converter turning that file into
// PostScript, against a plain C loop that writes the same points as
// PostScript lineto items (the least any PostScript output costs).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/base/base.h"
#include "kernel/graphics/graphics.h"
#include "tests/support/graphcall/graphcall.h"

namespace {

constexpr int POINTS = 1000000;

// A directory of the run's own (also for the graphics log), removed at
// the end.
struct WorkDir {
    std::string path;
    WorkDir() {
        char pattern[] = "/tmp/moxel_graphics_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        setenv("TMPDIR", pattern, 1);
        path = std::string(pattern) + "/";
    }
    ~WorkDir() { std::filesystem::remove_all(path); }
};

std::string work_dir() {
    static const WorkDir dir;
    return dir.path;
}

// The settings of one call, held as the engine would hand them over: the
// test tooling's defaults with the given values in their place.
class Settings {
public:
    explicit Settings(int type) {
        s_.type = type;
        fill(type);
    }
    // The arguments point into the object's own storage.
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;
    void set(graph_setting id, std::vector<double> v) { numbers_[id] = std::move(v); bind(id); }
    void text(graph_setting id, const std::string &text) { texts_[id] = text + '\0'; bind(id); }
    const graph_settings &get() const { return s_; }

private:
    void fill(int type) {
        const graph_type_info *info = graph_type_lookup(type);
        for (int k = 0; k < info->arg_count - 1; ++k) {
            const graph_setting id = info->positions[k];
            if (id == GS_ignored) continue;
            const graphcall::SettingValue v = graphcall::default_value(id);
            if (const double *d = std::get_if<double>(&v)) set(id, std::vector<double>{*d});
            else if (const std::string *t = std::get_if<std::string>(&v)) text(id, *t);
            else set(id, std::get<graphcall::Matrix>(v).values);
        }
    }
    void bind(graph_setting id) {
        if (auto n = numbers_.find(id); n != numbers_.end())
            s_.args[id] = {reinterpret_cast<const uint8_t *>(n->second.data()), n->second.size() * sizeof(double)};
        else
            s_.args[id] = {reinterpret_cast<const uint8_t *>(texts_[id].data()), texts_[id].size()};
    }
    graph_settings s_;
    std::map<graph_setting, std::vector<double>> numbers_;
    std::map<graph_setting, std::string> texts_;
};

double name8(const char *text) {
    char field[8] = {};
    std::strncpy(field, text, sizeof field);
    double v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

Settings &xy_settings() {
    static Settings &s = *[] {
        Settings &x = *new Settings(8);
        std::vector<double> xs(POINTS), ys(POINTS);
        for (int i = 0; i < POINTS; ++i) xs[i] = i, ys[i] = std::sin(i * 1e-4);
        x.set(GS_x_data, std::move(xs));
        x.set(GS_y_data, std::move(ys));
        x.set(GS_curve_count, {1});
        x.set(GS_point_count, {POINTS});
        x.set(GS_curve_styles, {0, 0, 6, 2, 0, 0});
        x.set(GS_axis_scale, {0, 100000, 1000000, -1, 0.5, 1});
        x.text(GS_x_number_format, "%.0f");
        x.text(GS_y_number_format, "%.1f");
        x.text(GS_title, "One million points");
        x.text(GS_font_directory, std::string(MOXEL_TEST_HOME) + "/fonts/");
        x.set(GS_font_names, {name8("simplex")});
        x.set(GS_font_count, {1});
        x.set(GS_font_memory_sizes, {8000});
        x.text(GS_graph_file_name, work_dir() + "g.tkf");
        return &x;
    }();
    return s;
}

void per_point(benchmark::State &state) {
    state.counters["per_point"] = benchmark::Counter(POINTS, benchmark::Counter::kIsIterationInvariantRate |
                                                                 benchmark::Counter::kInvert);
}

void BM_GraphFile(benchmark::State &state) {
    const Settings &s = xy_settings();
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(graph_mutex);
        if (graph_run_driver(graph_draw_xy, s.get()) != 0) state.SkipWithError("the graph failed");
    }
    per_point(state);
}
BENCHMARK(BM_GraphFile)->Unit(benchmark::kMillisecond);

void BM_Converter(benchmark::State &state) {
    {
        std::lock_guard<std::mutex> lock(graph_mutex);
        graph_run_driver(graph_draw_xy, xy_settings().get());
    }
    static Settings &ps = *[] {
        Settings &p = *new Settings(101);
        p.text(GS_graph_file_name, work_dir() + "g.tkf");
        p.text(GS_ps_file_name, work_dir() + "g.ps");
        return &p;
    }();
    static int converted;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(graph_mutex);
        if (graph_run_driver([](const graph_settings &a) { converted = tkf_to_ps(a); }, ps.get()) != 0 || converted != 0) state.SkipWithError("the conversion failed");
    }
    per_point(state);
}
BENCHMARK(BM_Converter)->Unit(benchmark::kMillisecond);

// The baseline: the curve's device points as "x y lineto" lines.
void BM_PlainLoop(benchmark::State &state) {
    std::vector<int> x(POINTS), y(POINTS);
    for (int i = 0; i < POINTS; ++i) x[i] = 400 + i * 3000 / POINTS, y[i] = 1500 + static_cast<int>(1000 * std::sin(i * 1e-4));
    const std::string name = work_dir() + "plain.ps";
    for (auto _ : state) {
        std::FILE *f = std::fopen(name.c_str(), "w");
        for (int i = 0; i < POINTS; ++i) std::fprintf(f, "%d %d lineto\n", x[i], y[i]);
        std::fclose(f);
    }
    per_point(state);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
