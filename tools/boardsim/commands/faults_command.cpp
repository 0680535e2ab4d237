#include "tools/boardsim/commands/faults_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "host/board/injected_fault_text.h"
#include "host/image/pe_image.h"
#include "tools/boardsim/cli/comma_list.h"
#include "tools/boardsim/cli/command_exit.h"
#include "tools/boardsim/cli/image_options.h"
#include "tools/boardsim/cli/usage_error.h"
#include "tools/boardsim/faults/fault_sweep.h"
#include "tools/boardsim/faults/fault_table.h"
#include "tools/boardsim/faults/platform_misuse.h"
#include "tools/boardsim/scenario/device_fault.h"
#include "tools/boardsim/scenario/scenario_options.h"

namespace boardsim {
namespace {

struct FaultsArguments {
  std::string statuses = "EFI_NOT_FOUND,EFI_OUT_OF_RESOURCES,EFI_DEVICE_ERROR";
  int jobs = 1;
  bool json = false;
  ImageOptions images;
  ScenarioOptions scenario;
};

std::vector<uint64_t> ParseStatuses(const std::string& text) {
  std::vector<uint64_t> statuses;
  for (std::string_view part : SplitCommas(text)) {
    if (part.empty()) {
      throw UsageError(fmt::format(
          "--statuses '{}': expected status names or numbers separated by commas", text));
    }
    try {
      uint64_t status = board::ParseErrorStatus(part);
      if (std::find(statuses.begin(), statuses.end(), status) == statuses.end()) {
        statuses.push_back(status);
      }
    } catch (const std::invalid_argument& error) {
      throw UsageError(fmt::format("--statuses {}: {}", text, error.what()));
    }
  }
  return statuses;
}

// A bar on a terminal; nothing when standard error goes to a file.
std::function<void(size_t, size_t)> ProgressBar() {
  if (::isatty(STDERR_FILENO) == 0) return [](size_t, size_t) {};
  return [](size_t done, size_t total) {
    constexpr size_t kWidth = 40;
    size_t filled = total == 0 ? kWidth : done * kWidth / total;
    std::cerr << fmt::format("\r[{}{}] {}/{}", std::string(filled, '#'),
                             std::string(kWidth - filled, ' '), done, total)
              << (done == total ? "\r\033[K" : "") << std::flush;
  };
}

int RunFaultsCommand(const FaultsArguments& args) {
  Scenario scenario = args.scenario.Take();
  auto label = [&scenario](ScenarioPart part, size_t index) {
    return OptionLabel(scenario, part, index);
  };
  ResolvedScenario resolved = Resolve(scenario, label);
  std::vector<uint64_t> statuses = ParseStatuses(args.statuses);
  CheckImageDirectory(args.images.image_dir);
  resolved.options.image_dir = args.images.image_dir;
  resolved.options.instruction_budget = args.images.instruction_budget;
  auto started = std::chrono::steady_clock::now();
  FaultSweep sweep;
  try {
    sweep = RunFaultSweep(resolved, statuses, args.jobs, ProgressBar());
  } catch (const board::image::ImageError& error) {
    throw UsageError(error.what());
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  size_t with_findings = RunsWithFindings(sweep);
  if (args.json) {
    std::cout << FaultSweepJson(sweep).dump(2) << '\n';
  } else {
    std::cout << fmt::format(
        "{} injected faults, {} boots in {:.2f} s ({:.0f} boots/s, {} job{}); \"differs\": "
        "the first effect unlike the clean run's (--json: all)\n",
        sweep.injected.size(), sweep.boots, took.count(), sweep.boots / took.count(), args.jobs,
        args.jobs == 1 ? "" : "s");
    PrintFaultTable(std::cout, sweep, statuses);
    std::cout << (with_findings == 0 ? std::string("No findings.\n")
                                     : fmt::format("{} of {} runs with findings.\n", with_findings,
                                                   sweep.injected.size() + 1));
  }
  return with_findings == 0 ? 0 : kFindingsStatus;
}

}  // namespace

void AddFaultsCommand(CLI::App& app) {
  auto args = std::make_shared<FaultsArguments>();
  CLI::App* faults = app.add_subcommand(
      "faults",
      "Boot the scenario clean, then once per service call a module made in it and per status, "
      "with that call failed, and list what each module did differently and what went wrong");
  faults
      ->add_option("--statuses", args->statuses,
                   "Comma-separated error statuses to fail each call with, by name or number")
      ->type_name("LIST")
      ->capture_default_str();
  faults->add_option("--jobs", args->jobs, "Runs at a time, 1 to 64")
      ->type_name("N")
      ->check(CLI::Range(1, 64).description(""))
      ->capture_default_str();
  faults->add_flag("--json", args->json,
                   "Print every injected fault as its own JSON object, unfolded, with its "
                   "findings");
  AddImageOptions(*faults, args->images);
  AddScenarioOptions(*faults, args->scenario);
  faults->footer(
      "Findings: a module's fault, a boot that runs past its instruction budget (hung), an "
      "SMRAM violation, a guest-memory finding, an argument finding, a change of Setup other "
      "than bytes 262 and 350 or of its size or attributes, a reset in every boot of a "
      "multi-boot run, an injected fault that was not delivered. Exit status 0 without "
      "findings, 4 with (as boot and run end on memory, SMRAM and argument findings).\n\n" +
      SetupFieldList() + DeviceFaultForms());
  faults->callback([args]() { ExitWith([&] { return RunFaultsCommand(*args); }); });
}

}  // namespace boardsim
