// Placeholder: replaced by the real panel.
export function OrdersPanel(props: { onClose: () => void }) {
  return (
    <div className="fixed inset-0 z-50 flex flex-col bg-background p-4" data-testid="placeholder-OrdersPanel">
      <button type="button" onClick={props.onClose} className="mb-3 self-start text-sm text-primary">
        ←
      </button>
      <div className="rounded-xl border border-border bg-muted/40 p-4 text-sm text-muted-foreground">Orders</div>
    </div>
  );
}
