// The chart facility of the BI page: ECharts with only the charts and parts this page draws. Imported by
// the BI page alone, so the console's first load does not carry it.
import { BarChart, HeatmapChart, LineChart, PieChart } from 'echarts/charts';
import { GridComponent, LegendComponent, TitleComponent, TooltipComponent, VisualMapComponent } from 'echarts/components';
import { init, use, type ECharts } from 'echarts/core';
import { CanvasRenderer } from 'echarts/renderers';

use([BarChart, LineChart, PieChart, HeatmapChart, GridComponent, LegendComponent, TitleComponent, TooltipComponent, VisualMapComponent, CanvasRenderer]);

/** One chart per element: drawn anew with each option (null clears it), resized with the window. */
export class ChartSet {
  private charts = new Map<HTMLElement, ECharts>();
  private onResize = () => this.charts.forEach((c) => c.resize());

  constructor() {
    window.addEventListener('resize', this.onResize);
  }

  draw(el: HTMLElement | null | undefined, option: Record<string, unknown> | null): void {
    if (!el) return;
    let chart = this.charts.get(el);
    if (!chart) {
      chart = init(el);
      this.charts.set(el, chart);
    }
    chart.clear();
    if (option) chart.setOption(option, true);
  }

  dispose(): void {
    window.removeEventListener('resize', this.onResize);
    this.charts.forEach((c) => c.dispose());
    this.charts.clear();
  }
}
