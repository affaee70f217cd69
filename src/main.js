// Vantrel tray view (first cut): one local read, shown in the overview.
'use strict';
(function () {
  const bridge = window.vantrelBridge;
  const $ = (id) => document.getElementById(id);
  function showOnly(id) {
    for (const el of document.querySelectorAll('.state-panel')) el.classList.toggle('hidden', el.id !== id);
  }
  bridge.invoke('get_agents').then((res) => {
    $('health-badge').dataset.health = res.health;
    $('health-text').textContent = res.health;
    if (!res.report) {
      $('error-detail').textContent = res.error || '';
      showOnly('state-error');
      return;
    }
    const agents = res.report.agents || [];
    $('agent-count').textContent = String(agents.length);
    const list = $('agent-list');
    for (const a of agents) {
      const row = document.createElement('div');
      row.className = 'agent-row';
      row.textContent = a.id;
      list.appendChild(row);
    }
    showOnly(agents.length ? 'state-overview' : 'state-empty');
  }, (err) => {
    $('error-detail').textContent = String(err && err.message);
    showOnly('state-error');
  });
})();
