"""Median and spread as the probes print them."""
import statistics


def median(values):
    return statistics.median(values) if values else None


def spread(values, fmt="{:.0f}"):
    """"median (min–max)", or the one value, or "—"."""
    if not values:
        return "—"
    if len(values) == 1:
        return fmt.format(values[0])
    return f"{fmt.format(median(values))} ({fmt.format(min(values))}–{fmt.format(max(values))})"


def span(values, fmt="{:.0f}"):
    """"min–max"."""
    if not values:
        return "—"
    return f"{fmt.format(min(values))}–{fmt.format(max(values))}"
